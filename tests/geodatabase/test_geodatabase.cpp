// veskGeoDatabase: workspaces of every kind, tables and feature classes,
// cursors, filters, names, data elements, the field checker, schema locks and
// metadata, created by class identifier. What the server writes is read back
// with GDAL's ogr2ogr as an outside reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/system.h>
#include <zembra/transactions.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "oxtest.h"
#include "testext.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Helpers.
std::string Narrow(const std::wstring& w) {
  std::string s;
  // Characters from 0x80 up become '?', so L"Zürich" gives "Z?rich". That is enough for messages
  // and for comparing ASCII texts, but two different non-ASCII names can come out equal.
  for (wchar_t c : w) s += c < 0x80 ? char(c) : '?';
  return s;
}
// Each byte becomes one wide character with no UTF-8 decoding, so the result is right for ASCII
// paths and names. Texts beyond ASCII are written as wide literals in the tests instead.
std::wstring WideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// The length comes from the BSTR itself rather than from a terminator, so embedded nulls survive.
// A null BSTR reads as the empty text, which is how COM treats it as well.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// Description of the thread's pending error object ("" when none).
std::string LastError() {
  CComPtr<IErrorInfo> ei;
  // GetErrorInfo takes the error object off the thread, so a second call for the same failure
  // returns "". Read it once, before another COM call can replace it, and keep the text if it is
  // needed twice.
  if (GetErrorInfo(0, &ei) != S_OK || !ei) return "";
  CComBSTR d;
  ei->GetDescription(&d);
  return Narrow(Text(d));
}

// Owns a uniquely named folder from construction to destruction. Keep one object per folder: a
// copy would hold the same path, and the first destructor to run would remove the folder for both.
struct TempDir {
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gdbtest-XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
    // string and not a literal. The returned pointer points into that pattern, and the assignment
    // copies it before the pattern goes out of scope.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failure instead of throwing it, which a destructor
    // must not do. Files that can't be removed are left behind without failing the test.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// What a GDAL tool writes on its standard output.
std::string GdalTool(const std::vector<std::string>& argv) {
  const ox::test::ProgramResult run = ox::test::RunProgram(argv);
  // A non-zero exit status is recorded as a failure together with the tool's error text, but the
  // output is still returned, so the caller goes on and its own checks run too.
  EXPECT_EQ(0, run.status) << argv[0] << ": " << run.err;
  return run.out;
}

// Rows of a layer as GDAL reads them (CSV with the geometry as WKT).
std::vector<std::map<std::string, std::string>> ReadWithGdal(const std::string& path, const std::string& layer) {
  // /vsistdout/ is GDAL's name for standard output, so no temporary CSV is needed. GEOMETRY=AS_WKT
  // adds a column named WKT holding the shape as text, which the shape tests compare literally.
  std::string csv = GdalTool({"ogr2ogr", "-f", "CSV", "/vsistdout/", path, layer, "-lco", "GEOMETRY=AS_WKT"});
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> rec;
  std::string field;
  // True between an opening quote and its closing one. Commas and line ends met in that state
  // belong to the field, as in "be,ta" or in a WKT with several points.
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    char c = csv[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote: the text "a ""b""" yields a
      // "b". The look-ahead has to come before the test for a closing quote, which would otherwise
      // end the field early.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rec.push_back(field);
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // A carriage return followed by a line feed is one line end. Without the skip, the line feed
      // would close a second record made of one empty field.
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      rec.push_back(field);
      field.clear();
      records.push_back(rec);
      rec.clear();
    } else {
      field += c;
    }
  }
  std::vector<std::map<std::string, std::string>> rows;
  if (records.empty()) return rows;
  // Record 0 is the header and names the keys of each row's map. A record shorter than the header
  // leaves its last columns out of the map, so at() on them throws while operator[] gives an empty
  // text.
  for (size_t r = 1; r < records.size(); ++r) {
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < records[0].size() && k < records[r].size(); ++k) row[records[0][k]] = records[r][k];
    rows.push_back(row);
  }
  return rows;
}

// Returns the first row whose field has exactly this text, or null. The pointer leads into the
// caller's vector, so it holds only while that vector lives unchanged.
const std::map<std::string, std::string>* RowWith(const std::vector<std::map<std::string, std::string>>& rows,
                                                  const std::string& field, const std::string& value) {
  for (const auto& r : rows) {
    auto it = r.find(field);
    if (it != r.end() && it->second == value) return &r;
  }
  return nullptr;
}

// Creates an object by class identifier and asks for interface Q. A failed creation is recorded as
// a test failure but doesn't end the test, so the pointer that comes back can be null.
template <class Q>
CComPtr<Q> Make(REFCLSID clsid) {
  CComPtr<Q> p;
  EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
  return p;
}

CComPtr<ISpatialReference> Wgs84() {
  auto f = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> gcs;
  // 4326 is the EPSG code of WGS 84 in degrees. The factory hands out the geographic system's own
  // interface, so the general ISpatialReference has to be queried from it before it can be set on
  // shapes and fields.
  EXPECT_EQ(S_OK, f->CreateGeographicCoordinateSystem(4326, &gcs));
  CComQIPtr<ISpatialReference> sr(gcs);
  return sr;
}

// One attribute column for MakeFields. A length of 0 means that no width is set, as the tests do
// for numbers, dates and identifiers.
struct FieldDef {
  const wchar_t* name;
  veskFieldType type;
  LONG length;
};

CComPtr<IField> MakeField(const wchar_t* name, veskFieldType type, LONG length = 0) {
  auto f = Make<IFieldEdit>(CLSID_Field);
  f->put_Name(CComBSTR(name));
  f->put_Type(type);
  // A length of 0 skips the call, leaving whatever width the field object has by itself for its
  // type.
  if (length) f->put_Length(length);
  return CComPtr<IField>(f.p);
}

// OBJECTID, SHAPE (when a geometry type is given) and the attributes.
CComPtr<IFields> MakeFields(veskGeometryType gt, const std::vector<FieldDef>& attrs) {
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  fields->AddField(MakeField(L"OBJECTID", veskFieldTypeOID));
  // veskGeometryNull asks for a plain table, so no shape field is added. The order is fixed:
  // OBJECTID at 0, SHAPE at 1 when there is one, then the attributes in the order given; the tests
  // still look positions up by name.
  if (gt != veskGeometryNull) {
    auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
    def->put_GeometryType(gt);
    // Classes made through this helper are in WGS 84, the same reference MakePoint puts on its
    // points, so coordinates written here can be compared with those read back without a
    // projection between them.
    def->putref_SpatialReference(Wgs84());
    auto shape = Make<IFieldEdit>(CLSID_Field);
    shape->put_Name(CComBSTR(L"SHAPE"));
    shape->put_Type(veskFieldTypeGeometry);
    shape->putref_GeometryDef(def);
    fields->AddField(CComQIPtr<IField>(shape));
  }
  for (const auto& a : attrs) fields->AddField(MakeField(a.name, a.type, a.length));
  return CComPtr<IFields>(fields.p);
}

CComPtr<IGeometry> MakePoint(double x, double y) {
  auto p = Make<IPoint>(CLSID_Point);
  p->PutCoords(x, y);
  p->putref_SpatialReference(Wgs84());
  return CComPtr<IGeometry>(p.p);
}

LONG FieldIndex(IClass* c, const wchar_t* name) {
  // Starting from -1 makes a failed call look like a missing field, so one check for a value of 0
  // or more covers both cases.
  LONG i = -1;
  c->FindField(CComBSTR(name), &i);
  return i;
}

CComVariant Value(IRowBuffer* r, LONG i) {
  CComVariant v;
  EXPECT_EQ(S_OK, r->get_Value(i, &v));
  return v;
}

std::wstring TextValue(IRowBuffer* r, LONG i) {
  CComVariant v = Value(r, i);
  CComVariant t;
  // A null value, or one that can't be turned into text, shows as "<null>", which keeps it apart
  // from an empty text. Other values go through the standard conversion, so the integer 12 becomes
  // "12" and can be compared with a literal.
  if (v.vt == VT_NULL || FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return L"<null>";
  return Text(t.bstrVal);
}

LONG Count(ITable* t, const wchar_t* where = nullptr) {
  // The filter stays null when no clause is given, which counts the whole table. Starting n at -1
  // keeps a failed call from passing for an empty table.
  CComPtr<IQueryFilter> q;
  if (where) {
    q = Make<IQueryFilter>(CLSID_QueryFilter);
    q->put_WhereClause(CComBSTR(where));
  }
  LONG n = -1;
  EXPECT_EQ(S_OK, t->RowCount(q, &n));
  return n;
}

// Base of the fixtures below. The servers are registered once per suite, before a test creates
// objects by class identifier, while the temporary folder belongs to the single fixture object
// that Google Test makes for each test.
class GdbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }

  // A new workspace of the factory's kind inside the temporary folder.
  CComPtr<IWorkspace> NewWorkspace(REFCLSID factory, const std::wstring& name) {
    auto f = Make<IWorkspaceFactory>(factory);
    CComPtr<IWorkspaceName> wn;
    // An in-memory workspace has no place on disk, so its parent is empty. The other kinds are
    // created inside the test's own folder and disappear with it.
    std::wstring parent = factory == CLSID_InMemoryWorkspaceFactory ? L"" : WideOf(m_dir.path);
    // Create hands back a name object and not the workspace. The workspace comes from querying
    // that name for IName and opening it, so a failure in either step ends in a null result that
    // callers check with ASSERT_TRUE.
    EXPECT_EQ(S_OK, f->Create(CComBSTR(parent.c_str()), CComBSTR(name.c_str()), nullptr, nullptr, &wn)) << LastError();
    CComQIPtr<IName> n(wn);
    CComPtr<IUnknown> u;
    EXPECT_TRUE(n);
    if (n) {
      EXPECT_EQ(S_OK, n->Open(&u)) << LastError();
    }
    CComQIPtr<IWorkspace> ws(u);
    return ws;
  }

  // Being a base class member, the folder is destroyed after the members of a derived fixture.
  // Workspaces and tables held there are thus released before their files are removed.
  TempDir m_dir;
};

// ---------------------------------------------------------------------------
// Round trips through every writable workspace kind.
struct KindCase {
  // One workspace kind for the parameterised tests. The factory is held by pointer because the
  // identifiers are constants defined elsewhere; name is what Create receives, while file is what
  // an outside reader opens under the temporary folder.
  const char* label;
  const CLSID* factory;
  const wchar_t* name;  // workspace name given to Create
  const char* file;     // what GDAL opens, relative to the folder ("" for memory)
};

// Google Test finds this by argument lookup when it prints a parameter. Without it, the messages
// would show the structure's raw bytes, which are pointers.
void PrintTo(const KindCase& k, std::ostream* os) { *os << k.label; }

class GdbRoundTrip : public GdbTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(GdbRoundTrip, CreateInsertSearchUpdateDeleteReopen) {
  const KindCase& k = GetParam();
  std::wstring wsName = k.name;
  // An in-memory workspace isn't separated from others by its folder, so the random name of the
  // temporary folder is appended. "scratch" becomes something like "scratchgdbtest-a1B2c3", which
  // no other test is using.
  if (*k.factory == CLSID_InMemoryWorkspaceFactory) wsName += WideOf(fs::path(m_dir.path).filename().string());
  CComPtr<IWorkspace> ws = NewWorkspace(*k.factory, wsName);
  ASSERT_TRUE(ws);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  ASSERT_TRUE(fws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"cities"),
                                          MakeFields(veskGeometryPoint, {{L"NAME", veskFieldTypeString, 40},
                                                                         {L"POP", veskFieldTypeInteger, 0},
                                                                         {L"AREA", veskFieldTypeDouble, 0}}),
                                          nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
      << LastError();
  // Positions are asked of the class that was created, not assumed from the definition passed in.
  // The assertions stop the test before an index of -1 could be used to write values.
  LONG iName = FieldIndex(fc, L"NAME"), iPop = FieldIndex(fc, L"POP"), iArea = FieldIndex(fc, L"AREA");
  ASSERT_GE(iName, 0);
  ASSERT_GE(iPop, 0);
  ASSERT_GE(iArea, 0);

  // Each row has a part to play: Oslo is updated, O'Hara carries a quote into the where clause,
  // and Quito, with a latitude below zero, is deleted.
  struct City {
    const wchar_t* name;
    int pop;
    double area, x, y;
  } cities[] = {{L"Oslo", 700000, 454.0, 10.75, 59.91},
                {L"O'Hara", 12, 1.5, -87.9, 41.97},
                {L"Quito", 2000000, 372.4, -78.5, -0.22}};
  {
    CComPtr<IFeatureCursor> ins;
    ASSERT_EQ(S_OK, fc->Insert(VARIANT_TRUE, &ins));
    CComPtr<IFeatureBuffer> buf;
    ASSERT_EQ(S_OK, fc->CreateFeatureBuffer(&buf));
    // One buffer serves for the three rows, so each pass sets all its fields. A value left out
    // here would carry over from the city before.
    for (const auto& c : cities) {
      buf->put_Value(iName, CComVariant(c.name));
      buf->put_Value(iPop, CComVariant(c.pop));
      buf->put_Value(iArea, CComVariant(c.area));
      buf->putref_Shape(MakePoint(c.x, c.y));
      CComVariant oid;
      ASSERT_EQ(S_OK, ins->InsertFeature(buf, &oid)) << LastError();
      EXPECT_EQ(VT_I4, oid.vt);
    }
    // Inserted rows may wait in the cursor until it is flushed. The count below and GDAL, which
    // reads from another process, need them in the store.
    ASSERT_EQ(S_OK, ins->Flush()) << LastError();
  }
  CComQIPtr<ITable> table(fc);
  EXPECT_EQ(3, Count(table));

  // Empty for the in-memory kind, which leaves no file for GDAL to open. The outside checks are
  // skipped for it and the COM side alone is tested.
  std::string file = *k.file ? m_dir.path + "/" + k.file : "";
  if (!file.empty()) {
    auto rows = ReadWithGdal(file, "cities");
    ASSERT_EQ(3u, rows.size());
    auto* oslo = RowWith(rows, "NAME", "Oslo");
    ASSERT_TRUE(oslo);
    EXPECT_EQ("700000", oslo->at("POP"));
    // WKT gives x before y, so the longitude comes first. The comparison is on text and fails on
    // lost digits as well as on swapped axes.
    EXPECT_EQ("POINT (10.75 59.91)", oslo->at("WKT"));
    EXPECT_TRUE(RowWith(rows, "NAME", "O'Hara"));
  }

  // A quoted value in a where clause finds its row.
  {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    q->put_WhereClause(CComBSTR(L"NAME = 'O''Hara'"));
    CComPtr<IFeatureCursor> cur;
    ASSERT_EQ(S_OK, fc->Search(q, VARIANT_TRUE, &cur)) << LastError();
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, cur->NextFeature(&f));
    EXPECT_EQ(L"12", TextValue(f, iPop));
    // A fresh pointer is used because taking the address of a CComPtr expects it to be empty.
    // Reusing f here would trip ATL's assertion and lose the reference it holds.
    CComPtr<IFeature> none;
    EXPECT_EQ(S_FALSE, cur->NextFeature(&none));
  }
  // Update one row, delete another, through update cursors.
  {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    q->put_WhereClause(CComBSTR(L"NAME = 'Oslo'"));
    CComPtr<IFeatureCursor> cur;
    ASSERT_EQ(S_OK, fc->Update(q, VARIANT_FALSE, &cur)) << LastError();
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, cur->NextFeature(&f));
    f->put_Value(iPop, CComVariant(710000));
    // The cursor writes the feature it has just handed out. The non-recycling mode gives the
    // caller a feature object of its own to change before it is passed back.
    ASSERT_EQ(S_OK, cur->UpdateFeature(f)) << LastError();
  }
  {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    q->put_WhereClause(CComBSTR(L"NAME = 'Quito'"));
    CComPtr<IFeatureCursor> cur;
    ASSERT_EQ(S_OK, fc->Update(q, VARIANT_FALSE, &cur));
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, cur->NextFeature(&f));
    // DeleteFeature takes no argument and acts on the row that NextFeature returned last, so the
    // fetch above has to succeed first.
    ASSERT_EQ(S_OK, cur->DeleteFeature()) << LastError();
  }
  EXPECT_EQ(2, Count(table));
  // The update cursors were released without a flush and the workspace is still open, yet the
  // outside reader has to see 710000 for Oslo and no Quito.
  if (!file.empty()) {
    auto rows = ReadWithGdal(file, "cities");
    ASSERT_EQ(2u, rows.size());
    ASSERT_TRUE(RowWith(rows, "NAME", "Oslo"));
    EXPECT_EQ("710000", RowWith(rows, "NAME", "Oslo")->at("POP"));
    EXPECT_FALSE(RowWith(rows, "NAME", "Quito"));
  }

  // Reopen through a fresh factory and read the shape back.
  CComBSTR path;
  ws->get_PathName(&path);
  // Each reference to the store is dropped before it is opened again, so that the answers below
  // come from what was kept and not from objects still alive. The path was read first because the
  // workspace is needed for it.
  table.Release();
  fc.Release();
  fws.Release();
  ws.Release();
  auto factory = Make<IWorkspaceFactory>(*k.factory);
  CComPtr<IWorkspace> again;
  // The path reported by the workspace itself must be enough to open it again. For the in-memory
  // kind this also shows that the data outlives the last reference to the workspace.
  ASSERT_EQ(S_OK, factory->OpenFromFile(path, nullptr, &again)) << LastError();
  CComQIPtr<IFeatureWorkspace> fws2(again);
  CComPtr<IFeatureClass> fc2;
  ASSERT_EQ(S_OK, fws2->OpenFeatureClass(CComBSTR(L"cities"), &fc2)) << LastError();
  LONG n = 0;
  ASSERT_EQ(S_OK, fc2->FeatureCount(nullptr, &n));
  EXPECT_EQ(2, n);
  veskGeometryType st = veskGeometryNull;
  fc2->get_ShapeType(&st);
  EXPECT_EQ(veskGeometryPoint, st);
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"NAME = 'Oslo'"));
  CComPtr<IFeatureCursor> cur;
  ASSERT_EQ(S_OK, fc2->Search(q, VARIANT_FALSE, &cur));
  CComPtr<IFeature> f;
  ASSERT_EQ(S_OK, cur->NextFeature(&f));
  CComPtr<IGeometry> g;
  ASSERT_EQ(S_OK, f->get_Shape(&g));
  CComQIPtr<IPoint> pt(g);
  ASSERT_TRUE(pt);
  double x = 0, y = 0;
  pt->QueryCoords(&x, &y);
  // The coordinates went in as doubles and must come back as the same doubles, apart from the few
  // last-place units this macro allows. A store that rounds to a coarser grid would fail here.
  EXPECT_DOUBLE_EQ(10.75, x);
  EXPECT_DOUBLE_EQ(59.91, y);
  CComPtr<ISpatialReference> sr;
  g->get_SpatialReference(&sr);
  ASSERT_TRUE(sr);
  LONG code = 0;
  // A spatial reference that merely exists isn't enough: after the reopen it must still be
  // recognised as code 4326, whatever form the store keeps its definition in.
  sr->get_FactoryCode(&code);
  EXPECT_EQ(4326, code);
}

// The last argument turns the label into the test's suffix, as in
// Kinds/GdbRoundTrip.CreateInsertSearchUpdateDeleteReopen/FileGDB. Google Test accepts letters,
// digits and underscores there and needs the suffixes to differ.
INSTANTIATE_TEST_SUITE_P(Kinds, GdbRoundTrip,
                         ::testing::Values(KindCase{"Shapefile", &CLSID_ShapefileWorkspaceFactory, L"shp", "shp"},
                                           KindCase{"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"data.gdb", "data.gdb"},
                                           KindCase{"Personal", &CLSID_AccessWorkspaceFactory, L"data.mdb", "data.mdb"},
                                           KindCase{"InMemory", &CLSID_InMemoryWorkspaceFactory, L"scratch", ""}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Where clauses, DISTINCT subfields and ORDER BY tails.
class GdbQueries : public GdbTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  // Builds the same five rows in a new store for each test, so one test's changes can't reach
  // another. ASSERT in SetUp keeps the test body from running when the table couldn't be made.
  void SetUp() override {
    ws = NewWorkspace(*GetParam().factory, GetParam().name);
    ASSERT_TRUE(ws);
    CComQIPtr<IFeatureWorkspace> fws(ws);
    ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"sales"),
                                     MakeFields(veskGeometryNull, {{L"CAT", veskFieldTypeString, 8},
                                                                   {L"AMOUNT", veskFieldTypeInteger, 0}}),
                                     nullptr, nullptr, CComBSTR(L""), &table))
        << LastError();
    CComPtr<ICursor> ins;
    ASSERT_EQ(S_OK, table->Insert(VARIANT_TRUE, &ins));
    CComPtr<IRowBuffer> buf;
    table->CreateRowBuffer(&buf);
    // The amounts 1 to 5 occur once each and the categories a and b twice, stored out of order. An
    // expected list therefore shows both which rows were found and whether they were sorted.
    const std::pair<const wchar_t*, int> rows[] = {{L"b", 3}, {L"a", 1}, {L"b", 2}, {L"c", 5}, {L"a", 4}};
    for (const auto& r : rows) {
      buf->put_Value(FieldIndex(table, L"CAT"), CComVariant(r.first));
      buf->put_Value(FieldIndex(table, L"AMOUNT"), CComVariant(r.second));
      ASSERT_EQ(S_OK, ins->InsertRow(buf, nullptr));
    }
    ASSERT_EQ(S_OK, ins->Flush());
  }

  // The rows a filter gives, as "CAT:AMOUNT" texts in cursor order.
  std::vector<std::wstring> Rows(const wchar_t* subFields, const wchar_t* where) {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    // A null argument leaves the filter's own setting alone, which is not the same as setting an
    // empty text.
    if (subFields) q->put_SubFields(CComBSTR(subFields));
    if (where) q->put_WhereClause(CComBSTR(where));
    CComPtr<ICursor> cur;
    std::vector<std::wstring> out;
    EXPECT_EQ(S_OK, table->Search(q, VARIANT_TRUE, &cur)) << LastError();
    if (!cur) return out;
    CComPtr<IRow> row;
    while (cur->NextRow(&row) == S_OK) {
      // A field outside the filter's subfields reads as "<null>". That is how the DISTINCT cases,
      // which ask for CAT alone, come to expect texts such as "a:<null>".
      out.push_back(TextValue(row, FieldIndex(table, L"CAT")) + L":" + TextValue(row, FieldIndex(table, L"AMOUNT")));
      // The pointer has to be empty before its address is passed to NextRow again, so the loop
      // releases it at the end of each pass.
      row.Release();
    }
    return out;
  }

  CComPtr<IWorkspace> ws;
  CComPtr<ITable> table;
};

TEST_P(GdbQueries, DistinctSubfieldsAndOrderByTails) {
  // AMOUNT > 2 keeps b3, c5 and a4, hence the three categories once each, and in sorted order
  // although b was stored first. One clause is nothing but an ORDER BY tail and another writes it
  // in lower case; both have to be told apart from the condition before the store sees it.
  struct Case {
    const wchar_t* subFields;
    const wchar_t* where;
    std::vector<std::wstring> expected;
  } cases[] = {
      {L"DISTINCT ( CAT) ", nullptr, {L"a:<null>", L"b:<null>", L"c:<null>"}},
      {L"DISTINCT(CAT)", L"AMOUNT > 2", {L"a:<null>", L"b:<null>", L"c:<null>"}},
      {L"*", L"AMOUNT > 1 ORDER BY AMOUNT DESC", {L"c:5", L"a:4", L"b:3", L"b:2"}},
      {L"CAT, AMOUNT", L"ORDER BY CAT, AMOUNT", {L"a:1", L"a:4", L"b:2", L"b:3", L"c:5"}},
      {nullptr, L"CAT = 'b' order by AMOUNT", {L"b:2", L"b:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.where ? c.where : L"") + " / " + Narrow(c.subFields ? c.subFields : L""));
    EXPECT_EQ(c.expected, Rows(c.subFields, c.where));
  }
}

TEST_P(GdbQueries, RejectedFiltersFailWithTheReason) {
  // Three failures are kept apart: a clause that doesn't parse, an unknown subfield, and an
  // unknown field in the ORDER BY tail. The last is reported as a missing field and not as bad
  // SQL.
  struct Case {
    const wchar_t* subFields;
    const wchar_t* where;
    HRESULT expected;
  } cases[] = {
      {nullptr, L"AMOUNT = = 3", VESK_E_GDB_INVALID_SQL},
      {L"NOSUCH", nullptr, VESK_E_GDB_FIELD_NOT_FOUND},
      {nullptr, L"AMOUNT > 0 ORDER BY NOSUCH", VESK_E_GDB_FIELD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    if (c.subFields) q->put_SubFields(CComBSTR(c.subFields));
    if (c.where) q->put_WhereClause(CComBSTR(c.where));
    CComPtr<ICursor> cur;
    EXPECT_EQ(c.expected, table->Search(q, VARIANT_TRUE, &cur));
    // A refused search must leave the cursor pointer null, so a caller can't go on reading by
    // mistake. The error text has to name the table as well.
    EXPECT_FALSE(cur);
    EXPECT_NE(std::string::npos, LastError().find("sales"));
  }
}

TEST_P(GdbQueries, BadValuesAreRefusedAndNothingPartialIsStored) {
  CComPtr<ICursor> ins;
  ASSERT_EQ(S_OK, table->Insert(VARIANT_TRUE, &ins));
  CComPtr<IRowBuffer> buf;
  table->CreateRowBuffer(&buf);
  // The category 'd' is stored nowhere else in this test. Counting it at the end shows whether the
  // refused row left anything behind, since the buffer has another category by the time a row can
  // be accepted.
  buf->put_Value(FieldIndex(table, L"CAT"), CComVariant(L"d"));
  buf->put_Value(FieldIndex(table, L"AMOUNT"), CComVariant(L"not a number"));
  EXPECT_EQ(VESK_E_GDB_VALUE_TYPE_MISMATCH, ins->InsertRow(buf, nullptr));
  EXPECT_NE(std::string::npos, LastError().find("AMOUNT"));
  // The same buffer is corrected and used again: a refusal must not spoil the buffer or the insert
  // cursor.
  buf->put_Value(FieldIndex(table, L"AMOUNT"), CComVariant(7));
  buf->put_Value(FieldIndex(table, L"CAT"), CComVariant(L"longer than eight"));
  // A dBASE field cuts a text longer than its bytes to fit; the other
  // stores refuse one longer than its characters.
  const bool cuts = *GetParam().factory == CLSID_ShapefileWorkspaceFactory;
  EXPECT_EQ(cuts ? S_OK : VESK_E_GDB_VALUE_TYPE_MISMATCH, ins->InsertRow(buf, nullptr));
  EXPECT_EQ(S_OK, ins->Flush());
  // The field is eight wide, so "longer than eight" is cut to "longer t". A shapefile then has 5 +
  // 1 = 6 rows, while the other stores refuse the row and stay at 5.
  EXPECT_EQ(cuts ? 6 : 5, Count(table));
  EXPECT_EQ(cuts ? 1 : 0, Count(table, L"CAT = 'longer t'"));
  EXPECT_EQ(0, Count(table, L"CAT = 'd'"));
}

TEST_P(GdbQueries, SelectionSetsCountSearchAndCombine) {
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"AMOUNT >= 3"));
  CComPtr<ISelectionSet> sel;
  // AMOUNT >= 3 selects b3, c5 and a4. The selection is a set of row identifiers that can be
  // counted, searched and combined without repeating the clause.
  ASSERT_EQ(S_OK, table->Select(q, veskSelectionTypeIDSet, veskSelectionOptionNormal, nullptr, &sel));
  LONG n = 0;
  sel->get_Count(&n);
  EXPECT_EQ(3, n);
  auto q2 = Make<IQueryFilter>(CLSID_QueryFilter);
  q2->put_WhereClause(CComBSTR(L"CAT = 'a'"));
  CComPtr<ICursor> cur;
  // The search looks inside the selection: rows a1 and a4 match the filter, but a1 was not
  // selected, so a4 is the single answer and the next call reports the end.
  ASSERT_EQ(S_OK, sel->Search(q2, VARIANT_TRUE, &cur));
  CComPtr<IRow> row;
  ASSERT_EQ(S_OK, cur->NextRow(&row));
  EXPECT_EQ(L"4", TextValue(row, FieldIndex(table, L"AMOUNT")));
  row.Release();
  EXPECT_EQ(S_FALSE, cur->NextRow(&row));
  CComPtr<ISelectionSet> as;
  ASSERT_EQ(S_OK, table->Select(q2, veskSelectionTypeIDSet, veskSelectionOptionNormal, nullptr, &as));
  CComPtr<ISelectionSet> both;
  // The intersection of {b3, c5, a4} with {a1, a4} is a4 alone, hence a count of 1. The two source
  // sets are not changed by it; the result arrives as a third set.
  ASSERT_EQ(S_OK, sel->Combine(as, veskSetIntersect, &both));
  both->get_Count(&n);
  EXPECT_EQ(1, n);
  CComPtr<ISelectionSet> one;
  // No filter matches all five rows, but the option asks for one row at most, so the count must be
  // 1 and not 5.
  ASSERT_EQ(S_OK, table->Select(nullptr, veskSelectionTypeIDSet, veskSelectionOptionOnlyOne, nullptr, &one));
  one->get_Count(&n);
  EXPECT_EQ(1, n);
}

TEST_P(GdbQueries, EditSessionsKeepOrDiscardTheirChanges) {
  CComQIPtr<IWorkspaceEdit> edit(ws);
  ASSERT_TRUE(edit);
  // Folders of shapefiles keep every change as it is made.
  const bool discards = *GetParam().factory != CLSID_ShapefileWorkspaceFactory;
  // Counts the 'e' rows that should have survived so far. A geodatabase goes from 0 to 1 and back
  // to 0 in the unsaved round, then to 1 and stays there; a shapefile folder keeps both rows and
  // ends at 2.
  LONG kept = 0;
  for (bool save : {false, true}) {
    ASSERT_EQ(S_OK, edit->StartEditing(VARIANT_FALSE)) << LastError();
    ASSERT_EQ(S_OK, edit->StartEditOperation());
    CComPtr<ICursor> ins;
    ASSERT_EQ(S_OK, table->Insert(VARIANT_FALSE, &ins));
    CComPtr<IRowBuffer> buf;
    table->CreateRowBuffer(&buf);
    buf->put_Value(FieldIndex(table, L"CAT"), CComVariant(L"e"));
    ASSERT_EQ(S_OK, ins->InsertRow(buf, nullptr));
    ASSERT_EQ(S_OK, edit->StopEditOperation());
    // The session sees its own row before a save is decided, so the count is one above what was
    // kept, whatever happens afterwards.
    EXPECT_EQ(kept + 1, Count(table, L"CAT = 'e'"));
    ASSERT_EQ(S_OK, edit->StopEditing(save ? VARIANT_TRUE : VARIANT_FALSE)) << LastError();
    if (save || !discards) ++kept;
    EXPECT_EQ(kept, Count(table, L"CAT = 'e'"));
  }
  // Both sessions are closed by now, so stopping again must report that no editing is going on
  // rather than succeed quietly.
  EXPECT_EQ(VESK_E_GDB_NOT_EDITING, edit->StopEditing(VARIANT_TRUE));
}

// Cursor writes inside a workspace transaction (a tool's row loop, a catalog
// load) share it: flushed or not, the commit keeps every row for every other
// reader, and an edit session around the loop can still discard everything.
TEST_P(GdbQueries, TransactionsBatchCursorWritesAndFlushesCommitThem) {
  const std::string file = m_dir.path + "/" + GetParam().file;
  // Reads the amounts through GDAL, in another process, while the workspace is still open. They
  // are sorted as texts, which agrees with number order here because the values compared have two
  // digits each.
  auto amounts = [&] {
    std::vector<std::string> v;
    for (auto& r : ReadWithGdal(file, "sales")) v.push_back(r["AMOUNT"]);
    std::sort(v.begin(), v.end());
    return v;
  };
  // Adds delta to each row through one update cursor, writing while the cursor is still walking
  // the table. The assertions inside leave the lambda alone; the failure is recorded, but the test
  // body goes on after the call.
  auto addToAll = [&](int delta, bool flush) {
    CComPtr<ICursor> cur;
    ASSERT_EQ(S_OK, table->Update(nullptr, VARIANT_FALSE, &cur)) << LastError();
    const LONG amount = FieldIndex(table, L"AMOUNT");
    CComPtr<IRow> row;
    while (cur->NextRow(&row) == S_OK) {
      CComVariant v;
      row->get_Value(amount, &v);
      // lVal is valid for VT_I4 alone, so the value is converted first in case a store hands the
      // number out in another numeric type.
      ASSERT_EQ(S_OK, v.ChangeType(VT_I4));
      row->put_Value(amount, CComVariant(v.lVal + delta));
      ASSERT_EQ(S_OK, cur->UpdateRow(row)) << LastError();
      row.Release();
    }
    if (flush) {
      ASSERT_EQ(S_OK, cur->Flush()) << LastError();
    }
  };
  CComQIPtr<ITransactions> tx(ws);
  ASSERT_TRUE(tx);
  VARIANT_BOOL in = VARIANT_TRUE;
  // Nothing has been started yet, so a commit has nothing to act on and must fail. The variable
  // above starts as VARIANT_TRUE, which means the later VARIANT_FALSE can't be a leftover from
  // before.
  EXPECT_EQ(E_FAIL, tx->CommitTransaction());
  ASSERT_EQ(S_OK, tx->StartTransaction()) << LastError();
  ASSERT_EQ(S_OK, tx->InTransaction(&in));
  EXPECT_EQ(VARIANT_TRUE, in);
  // The amounts 1 to 5 become 11 to 15. The count of 5 is taken inside the open transaction, so
  // the workspace has to see its own uncommitted rows.
  addToAll(10, true);
  EXPECT_EQ(5, Count(table, L"AMOUNT > 10"));
  addToAll(10, false);  // released unflushed: the commit keeps it
  ASSERT_EQ(S_OK, tx->CommitTransaction()) << LastError();
  ASSERT_EQ(S_OK, tx->InTransaction(&in));
  EXPECT_EQ(VARIANT_FALSE, in);
  // Both loops added 10, so 1 to 5 must have become 21 to 25 for the outside reader, the unflushed
  // second loop included.
  EXPECT_EQ((std::vector<std::string>{"21", "22", "23", "24", "25"}), amounts());

  // An edit session that is not saved discards the loop's flushed rows too.
  if (*GetParam().factory == CLSID_ShapefileWorkspaceFactory) return;  // files keep every change
  CComQIPtr<IWorkspaceEdit> edit(ws);
  // The session is opened around the transaction. The rows reach 121 to 125 and are committed, but
  // the commit is inner to the session: stopping without a save brings them back to 21 to 25, in
  // the workspace and in the file.
  ASSERT_EQ(S_OK, edit->StartEditing(VARIANT_FALSE)) << LastError();
  ASSERT_EQ(S_OK, tx->StartTransaction());
  addToAll(100, true);
  ASSERT_EQ(S_OK, tx->CommitTransaction());
  EXPECT_EQ(5, Count(table, L"AMOUNT > 100"));
  ASSERT_EQ(S_OK, edit->StopEditing(VARIANT_FALSE)) << LastError();
  EXPECT_EQ(0, Count(table, L"AMOUNT > 100"));
  EXPECT_EQ((std::vector<std::string>{"21", "22", "23", "24", "25"}), amounts());
}

// The kinds listed have files on disk, which the transaction test needs because it opens them with
// GDAL while the workspace is in use.
INSTANTIATE_TEST_SUITE_P(Kinds, GdbQueries,
                         ::testing::Values(KindCase{"Shapefile", &CLSID_ShapefileWorkspaceFactory, L"q", "q"},
                                           KindCase{"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"q.gdb", "q.gdb"},
                                           KindCase{"Personal", &CLSID_AccessWorkspaceFactory, L"q.mdb", "q.mdb"}),
                         [](const auto& p) { return std::string(p.param.label); });

// The identifier field is named in where clauses whether a store keeps it as
// a column or as the feature id.
TEST_F(GdbTest, IdentifierFieldIsNamedInWhereClausesOfEveryStore) {
  // The file member stays empty here because nothing is read from outside. The kinds are looped
  // over in one test, and the trace below adds the label to each failure message.
  const KindCase kinds[] = {{"Shapefile", &CLSID_ShapefileWorkspaceFactory, L"ids", ""},
                            {"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"ids.gdb", ""},
                            {"Personal", &CLSID_AccessWorkspaceFactory, L"ids.mdb", ""},
                            {"InMemory", &CLSID_InMemoryWorkspaceFactory, L"ids", ""}};
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.label);
    std::wstring name = k.name;
    if (*k.factory == CLSID_InMemoryWorkspaceFactory) name += WideOf(fs::path(m_dir.path).filename().string());
    CComQIPtr<IFeatureWorkspace> fws(NewWorkspace(*k.factory, name));
    ASSERT_TRUE(fws);
    CComPtr<ITable> table;
    ASSERT_EQ(S_OK,
              fws->CreateTable(CComBSTR(L"tags"), MakeFields(veskGeometryNull, {{L"CAT", veskFieldTypeString, 8}}),
                               nullptr, nullptr, CComBSTR(L""), &table))
        << LastError();
    std::map<std::wstring, LONG> oids;
    for (const wchar_t* cat : {L"a", L"b", L"c", L"d"}) {
      CComPtr<IRow> row;
      ASSERT_EQ(S_OK, table->CreateRow(&row));
      row->put_Value(FieldIndex(table, L"CAT"), CComVariant(cat));
      // The identifiers are read after Store and kept by category, not assumed: the stores don't
      // count alike, and a dBASE table in the tests further down starts at 0.
      ASSERT_EQ(S_OK, row->Store()) << LastError();
      row->get_OID(&oids[cat]);
    }
    CComBSTR oidName;
    table->get_OIDFieldName(&oidName);
    const std::wstring oid = Text(oidName);
    auto n = [&](const wchar_t* cat) { return std::to_wstring(oids[cat]); };
    std::wstring lower = oid;
    // Lowers the ASCII letters of whatever the store calls its identifier field, to check that a
    // clause may name it in another case.
    for (auto& c : lower) c = (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
    // The clauses are built from the store's own field name and the identifiers just read. In the
    // fourth, the field's name stands inside quotes as a text to compare with CAT; it must stay a
    // text, so no row is found. The last one mixes an ordinary field with the identifier and
    // leaves b and c.
    struct Case {
      std::wstring where;
      std::vector<std::wstring> cats;
    } cases[] = {
        {oid + L" IN (" + n(L"b") + L", " + n(L"d") + L")", {L"b", L"d"}},
        {lower + L" = " + n(L"c"), {L"c"}},
        {L"\"" + oid + L"\" = " + n(L"a"), {L"a"}},
        {L"CAT = '" + oid + L"'", {}},
        {L"CAT <> 'a' AND " + oid + L" <= " + n(L"c"), {L"b", L"c"}},
    };
    for (const Case& c : cases) {
      auto q = Make<IQueryFilter>(CLSID_QueryFilter);
      q->put_WhereClause(CComBSTR(c.where.c_str()));
      CComPtr<ICursor> cur;
      ASSERT_EQ(S_OK, table->Search(q, VARIANT_FALSE, &cur)) << Narrow(c.where) << " " << LastError();
      std::vector<std::wstring> cats;
      CComPtr<IRow> row;
      while (cur->NextRow(&row) == S_OK) {
        cats.push_back(TextValue(row, FieldIndex(table, L"CAT")));
        row.Release();
      }
      EXPECT_EQ(c.cats, cats) << Narrow(c.where);
    }
  }
}

TEST_P(GdbQueries, SearchedRowsAreUpdatedDeletedAndFetchedById) {
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"CAT = 'b'"));
  CComPtr<IRowBuffer> buf;
  table->CreateRowBuffer(&buf);
  // Just AMOUNT is set in the buffer. The update must write that field alone: the two counts check
  // that both b rows got 9 and still have their category.
  buf->put_Value(FieldIndex(table, L"AMOUNT"), CComVariant(9));
  ASSERT_EQ(S_OK, table->UpdateSearchedRows(q, buf)) << LastError();
  EXPECT_EQ(2, Count(table, L"AMOUNT = 9"));
  EXPECT_EQ(2, Count(table, L"CAT = 'b'"));
  q->put_WhereClause(CComBSTR(L"CAT = 'a'"));
  // The filter object is reused with a new clause. Two of the five rows have the category a, so
  // three are left for the identifier checks below.
  ASSERT_EQ(S_OK, table->DeleteSearchedRows(q)) << LastError();
  EXPECT_EQ(3, Count(table));
  CComPtr<ISelectionSet> all;
  ASSERT_EQ(S_OK, table->Select(nullptr, veskSelectionTypeIDSet, veskSelectionOptionNormal, nullptr, &all));
  CComPtr<IEnumIDs> ids;
  all->get_IDs(&ids);
  std::vector<LONG> wanted;
  LONG id;
  while (ids->Next(&id) == S_OK) wanted.push_back(id);
  ASSERT_EQ(3u, wanted.size());
  SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, 2);
  // Element 0 gets wanted[2] and element 1 gets wanted[1], the reverse of the order in which they
  // were listed. The result must follow the request, which a plain walk over the table would not.
  for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(sa, &i, &wanted[size_t(2 - i)]);
  CComVariant oids;
  // Setting the type and the pointer by hand makes the variant the owner of the array. Its
  // destructor frees the array, so there must be no separate SafeArrayDestroy.
  oids.vt = VT_ARRAY | VT_I4;
  oids.parray = sa;
  CComPtr<ICursor> cur;
  ASSERT_EQ(S_OK, table->GetRows(oids, VARIANT_FALSE, &cur)) << LastError();
  std::vector<LONG> got;
  CComPtr<IRow> row;
  while (cur->NextRow(&row) == S_OK) {
    row->get_OID(&id);
    got.push_back(id);
    row.Release();
  }
  EXPECT_EQ((std::vector<LONG>{wanted[2], wanted[1]}), got);
  CComPtr<IRow> missing;
  // An identifier that no row has must fail the call, not give back an empty row, and the message
  // has to contain the number asked for.
  EXPECT_TRUE(FAILED(table->GetRow(987654, &missing)));
  EXPECT_NE(std::string::npos, LastError().find("987654"));
}

TEST_P(GdbQueries, RecyclingCursorsRefillOneRow) {
  for (VARIANT_BOOL recycling : {VARIANT_TRUE, VARIANT_FALSE}) {
    CComPtr<ICursor> cur;
    ASSERT_EQ(S_OK, table->Search(nullptr, recycling, &cur));
    CComPtr<IRow> first, second;
    ASSERT_EQ(S_OK, cur->NextRow(&first));
    LONG oid1 = -1, oid2 = -1;
    // The identifier is copied out before the next fetch. In the recycling round the second
    // NextRow refills the same object, and from then on the first pointer would answer with the
    // second row's identifier.
    first->get_OID(&oid1);
    ASSERT_EQ(S_OK, cur->NextRow(&second));
    second->get_OID(&oid2);
    EXPECT_NE(oid1, oid2);
    // Recycling means both pointers lead to one object. Otherwise they differ, and the check below
    // makes sure that the first row still has its own identifier after the cursor has moved on.
    EXPECT_EQ(recycling == VARIANT_TRUE, first.p == second.p);
    if (recycling == VARIANT_FALSE) {
      first->get_OID(&oid2);
      EXPECT_EQ(oid1, oid2);
    }
  }
}

// ---------------------------------------------------------------------------
// Field checker.
// Look-up by name answers as a walk over the fields would, whatever changed
// since the last look-up: the first of two equal names, renames, removals,
// counts set, fields replaced and fields added.
TEST_F(GdbTest, FieldsAreFoundByNameAfterEveryChange) {
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  // The first and last names differ in case alone, so a look-up for "a" has two candidates and
  // must give the first.
  const wchar_t* names[] = {L"A", L"b", L"C", L"a"};
  std::vector<CComPtr<IField>> made;
  for (const wchar_t* n : names) {
    made.push_back(MakeField(n, veskFieldTypeString, 10));
    fields->AddField(made.back());
  }
  auto find = [&](const wchar_t* name) {
    // Starts at -2 so that an answer of -1, meaning not found, can't be confused with an output
    // the call didn't write.
    LONG i = -2;
    EXPECT_EQ(S_OK, fields->FindField(CComBSTR(name), &i));
    return i;
  };
  EXPECT_EQ(0, find(L"a"));
  EXPECT_EQ(1, find(L"B"));
  EXPECT_EQ(-1, find(L"D"));
  // The name is changed on the field object itself, without going through the collection. Whatever
  // the collection remembers about names has to notice that C is gone and D now stands at 2.
  CComQIPtr<IFieldEdit>(made[2])->put_Name(CComBSTR(L"D"));  // renamed after the index was built
  EXPECT_EQ(2, find(L"d"));
  EXPECT_EQ(-1, find(L"C"));
  // Removing the first A leaves b, D, a. The name A is then found at 2, where the second of the
  // equal names has moved, and D at 1.
  fields->DeleteField(made[0]);
  EXPECT_EQ(2, find(L"A"));
  EXPECT_EQ(1, find(L"D"));
  fields->AddField(MakeField(L"E", veskFieldTypeString, 10));
  EXPECT_EQ(3, find(L"e"));
  // Putting F in place of b at position 0 must drop the old name as well as add the new one; the
  // look-up for B therefore gives -1.
  fields->putref_Field(0, MakeField(L"F", veskFieldTypeString, 10));
  EXPECT_EQ(0, find(L"F"));
  EXPECT_EQ(-1, find(L"B"));
  // Setting the count to 1 cuts the list F, D, a, E down to F. E is gone, and when it is added
  // again it sits at 1, not at its former 3.
  fields->put_FieldCount(1);
  EXPECT_EQ(-1, find(L"E"));
  fields->AddField(MakeField(L"E", veskFieldTypeString, 10));
  EXPECT_EQ(1, find(L"E"));
  EXPECT_EQ(0, find(L"f"));
}

TEST_F(GdbTest, FieldCheckerRenamesForTheTargetWorkspace) {
  CComPtr<IWorkspace> shp = NewWorkspace(CLSID_ShapefileWorkspaceFactory, L"out");
  CComPtr<IWorkspace> gdb = NewWorkspace(CLSID_FileGDBWorkspaceFactory, L"out.gdb");
  // One input name with the result for each target; shpError is what the shapefile check must
  // report. The ten-byte limit explains the cuts: Greek letters take two bytes, so five fit, and
  // the CJK characters take three, so three fit. A collision takes room for its suffix: "Πληθ" is
  // 8 bytes and "_1" fills the rest.
  struct Case {
    const wchar_t* in;
    const wchar_t* shapefile;
    veskFieldNameErrorType shpError;
    const wchar_t* geodatabase;
  } cases[] = {
      {L"LONGFIELDNAME1", L"LONGFIELDN", veskInvalidFieldNameLength, L"LONGFIELDNAME1"},
      {L"LONGFIELDNAME2", L"LONGFIEL_1", veskInvalidFieldNameLength, L"LONGFIELDNAME2"},
      {L"SELECT", L"SELECT_", veskSQLReservedWord, L"SELECT_"},
      {L"1ST", L"F1ST", veskInvalidCharacter, L"F1ST"},
      {L"A-B", L"A_B", veskInvalidCharacter, L"A_B"},
      {L"name", L"name", veskNoFieldError, L"name"},
      {L"NAME", L"NAME_1", veskDuplicatedFieldName, L"NAME_1"},
      // Letters and digits of every script; a dBASE name holds 10 bytes of
      // UTF-8, cut between characters.
      {L"Όνομα", L"Όνομα", veskNoFieldError, L"Όνομα"},
      {L"Πληθυσμός", L"Πληθυ", veskInvalidFieldNameLength, L"Πληθυσμός"},
      {L"Πληθυσμός2021", L"Πληθ_1", veskInvalidFieldNameLength, L"Πληθυσμός2021"},
      {L"人口密度", L"人口密", veskInvalidFieldNameLength, L"人口密度"},
      {L"Высота—м", L"Высот", veskInvalidCharacter, L"Высота_м"},
      {L"人口（2020）", L"人口_202", veskInvalidCharacter, L"人口_2020_"},
      // Accents, vowel signs and viramas stay with their letters; a mark
      // with no letter before it is no name's start.
      {L"cafe\u0301", L"cafe\u0301", veskNoFieldError, L"cafe\u0301"},
      {L"क्षेत्र", L"क्ष", veskInvalidFieldNameLength, L"क्षेत्र"},
      {L"عَرْض", L"عَرْض", veskNoFieldError, L"عَرْض"},
      {L"\u0301a", L"F_a", veskInvalidCharacter, L"F_a"},
  };
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  // The names go into one collection, in table order, because duplicates are judged against the
  // fields before them: "name" passes and "NAME" after it becomes NAME_1. LONGFIELDNAME2 is
  // likewise shortened to LONGFIEL_1 since the first one has taken LONGFIELDN.
  for (const auto& c : cases) fields->AddField(MakeField(c.in, veskFieldTypeString, 10));
  for (IWorkspace* target : {shp.p, gdb.p}) {
    auto checker = Make<IFieldChecker>(CLSID_FieldChecker);
    checker->putref_ValidateWorkspace(target);
    CComPtr<IEnumFieldError> errors;
    CComPtr<IFields> fixed;
    ASSERT_EQ(S_OK, checker->Validate(CComQIPtr<IFields>(fields), &errors, &fixed));
    // Errors are gathered by field index so they can be matched with the table. Exactly the fields
    // whose name changed should have an entry.
    std::map<LONG, veskFieldNameErrorType> reported;
    CComPtr<IFieldError> e;
    while (errors->Next(&e) == S_OK) {
      LONG i = 0;
      veskFieldNameErrorType t = veskNoFieldError;
      e->get_FieldIndex(&i);
      e->get_FieldError(&t);
      reported[i] = t;
      e.Release();
    }
    for (LONG i = 0; i < LONG(std::size(cases)); ++i) {
      CComPtr<IField> f;
      fixed->get_Field(i, &f);
      CComBSTR name;
      f->get_Name(&name);
      const Case& c = cases[i];
      std::wstring want = target == shp.p ? c.shapefile : c.geodatabase;
      EXPECT_EQ(want, Text(name)) << Narrow(c.in);
      // This compares the contents of the two names. A field that was renamed without an error, or
      // reported without being renamed, fails here for both targets.
      EXPECT_EQ(want != c.in, reported.count(i) == 1) << Narrow(c.in);
      // The table gives the error kind for the shapefile target alone, so it is checked there; for
      // the geodatabase the check above covers that an error was reported.
      if (target == shp.p && want != c.in) {
        EXPECT_EQ(c.shpError, reported[i]) << Narrow(c.in);
      }
    }
  }
  // A text width in characters (a geodatabase's) becomes enough bytes of
  // UTF-8 for as many characters in a dBASE table, within its 254.
  CComPtr<IWorkspace> gpkg = NewWorkspace(CLSID_AccessWorkspaceFactory, L"widths.mdb");
  // Ten characters from a geodatabase may need four bytes each, hence 40. A hundred would need 400
  // and stop at 254. From one shapefile to another the width already counts bytes and stays 10,
  // and a geodatabase target needs no widening.
  struct Width {
    IWorkspace *from, *to;
    LONG length, fixed;
  } widths[] = {{gpkg, shp, 10, 40}, {gpkg, shp, 100, 254}, {shp, shp, 10, 10}, {gpkg, gdb, 10, 10}};
  for (const Width& w : widths) {
    auto checker = Make<IFieldChecker>(CLSID_FieldChecker);
    // The input workspace tells the checker in which unit the width was given. Without it, a width
    // of 10 from the geodatabase couldn't be told from one of 10 bytes.
    checker->putref_InputWorkspace(w.from);
    checker->putref_ValidateWorkspace(w.to);
    auto one = Make<IFieldsEdit>(CLSID_Fields);
    one->AddField(MakeField(L"NAME", veskFieldTypeString, w.length));
    CComPtr<IEnumFieldError> errors;
    CComPtr<IFields> fixed;
    ASSERT_EQ(S_OK, checker->Validate(CComQIPtr<IFields>(one), &errors, &fixed));
    CComPtr<IField> f;
    fixed->get_Field(0, &f);
    LONG length = 0;
    f->get_Length(&length);
    EXPECT_EQ(w.fixed, length) << w.length;
  }

  auto checker = Make<IFieldChecker>(CLSID_FieldChecker);
  checker->putref_ValidateWorkspace(gdb);
  CComBSTR fixedName;
  LONG err = 0;
  ASSERT_EQ(S_OK, checker->ValidateTableName(CComBSTR(L"2nd table"), &fixedName, &err));
  EXPECT_EQ(L"T2nd_table", Text(fixedName));
  // The error is a set of flags and is tested with a mask, as the same name also has a blank that
  // had to be replaced. A leading digit gets the prefix T, giving "T2nd_table".
  EXPECT_NE(0, err & veskTNInvalidStartingCharacter);
}

// ---------------------------------------------------------------------------
// Schema locks exclude other objects of the process.
TEST_F(GdbTest, SchemaLocksExcludeOtherUsers) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_FileGDBWorkspaceFactory, L"locks.gdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<ITable> a;
  ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"t"), MakeFields(veskGeometryNull, {{L"V", veskFieldTypeInteger, 0}}),
                                   nullptr, nullptr, CComBSTR(L""), &a));
  CComPtr<ITable> b;
  // A second object for the same table, opened through the same workspace. Both objects have a
  // shared lock from being open, which is why neither can take the exclusive one yet.
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"t"), &b));
  CComQIPtr<ISchemaLock> la(a), lb(b);
  EXPECT_EQ(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, la->ChangeSchemaLock(veskExclusiveSchemaLock));
  EXPECT_NE(std::string::npos, LastError().find("'t'"));
  // Adding a field changes the schema and so meets the same conflict, even when the caller didn't
  // ask for a lock itself.
  EXPECT_EQ(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, a->AddField(MakeField(L"W", veskFieldTypeInteger)));
  CComPtr<IEnumSchemaLockInfo> locks;
  ASSERT_EQ(S_OK, la->GetCurrentSchemaLocks(&locks));
  int shared = 0;
  CComPtr<ISchemaLockInfo> info;
  while (locks->Next(&info) == S_OK) {
    veskSchemaLock t;
    info->get_SchemaLockType(&t);
    CComBSTR name;
    info->get_TableName(&name);
    EXPECT_EQ(L"t", Text(name));
    // The comparison adds 1 for a shared lock and 0 for another kind. The total of 2 stands for a
    // and b, both listed under the table's name.
    shared += t == veskSharedSchemaLock;
    info.Release();
  }
  EXPECT_EQ(2, shared);
  // lb and b refer to the same table object, so both references must go before its shared lock
  // does. Releasing just one would leave the conflict in place.
  lb.Release();
  b.Release();
  ASSERT_EQ(S_OK, la->ChangeSchemaLock(veskExclusiveSchemaLock)) << LastError();
  CComPtr<ITable> c;
  // The exclusive lock works in the other direction too: while a has it, a new object for the
  // table can't be opened.
  EXPECT_EQ(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, fws->OpenTable(CComBSTR(L"t"), &c));
  EXPECT_EQ(S_OK, a->AddField(MakeField(L"W", veskFieldTypeInteger))) << LastError();
  // Going back to the shared lock lets the table be opened again. The pointer c is still empty
  // after the refused attempt, and the field added under the exclusive lock must be visible
  // through it.
  ASSERT_EQ(S_OK, la->ChangeSchemaLock(veskSharedSchemaLock));
  EXPECT_EQ(S_OK, fws->OpenTable(CComBSTR(L"t"), &c));
  EXPECT_GE(FieldIndex(c, L"W"), 0);
}

// A store that writes a file geodatabase or a dBASE table keeps other
// programs from writing it until the store closes, the geodatabase through
// every commit that puts a new folder in its place. Another program's lock
// is an open file of its own: one opened here stands for it.
TEST_F(GdbTest, WritesKeepOtherProgramsOutUntilTheStoreCloses) {
  const auto othersMayLock = [](const std::string& path) {
    // flock ties a lock to the open file and not to the process, so a descriptor opened here
    // conflicts with the store's own just as another program's would. Opening for reading also
    // works on a folder, which is what a file geodatabase is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    // LOCK_NB makes the probe answer at once instead of waiting for the store. If the lock is
    // granted, closing the descriptor gives it back, so the probe itself leaves nothing locked.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  };
  // The path to probe differs by kind: for the geodatabase it is the folder itself, for the
  // shapefile folder the table's own .dbf file.
  const KindCase kinds[] = {{"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"w.gdb", "w.gdb"},
                            {"Shapefile", &CLSID_ShapefileWorkspaceFactory, L"w", "w/t.dbf"}};
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.label);
    const std::string locked = m_dir.path + "/" + k.file;
    {
      // The inner scope matters: its end releases the table, the transactions and the workspace,
      // and with them the last references to the store, before the lock is probed for the last
      // time.
      CComPtr<IWorkspace> ws = NewWorkspace(*k.factory, k.name);
      CComQIPtr<IFeatureWorkspace> fws(ws);
      CComPtr<ITable> table;
      ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"t"), MakeFields(veskGeometryNull, {{L"V", veskFieldTypeInteger, 0}}),
                                       nullptr, nullptr, CComBSTR(L""), &table))
          << LastError();
      CComQIPtr<ITransactions> tx(ws);
      ASSERT_TRUE(tx);
      // Two rounds, because a commit may put a new folder under the same path. The probe opens the
      // path afresh each time, so it tests whatever stands there now, and the second round starts
      // from the folder the first commit left.
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(S_OK, tx->StartTransaction()) << LastError();
        CComPtr<IRow> row;
        ASSERT_EQ(S_OK, table->CreateRow(&row)) << LastError();
        row->put_Value(FieldIndex(table, L"V"), CComVariant(round));
        ASSERT_EQ(S_OK, row->Store()) << LastError();
        EXPECT_FALSE(othersMayLock(locked)) << "while the transaction is open, round " << round;
        ASSERT_EQ(S_OK, tx->CommitTransaction()) << LastError();
        EXPECT_FALSE(othersMayLock(locked)) << "after the commit, round " << round;
      }
    }
    EXPECT_TRUE(othersMayLock(locked)) << "after the store closed";
    // One row was stored per round, so an outside reader must find two once the store has closed.
    EXPECT_EQ(2u, ReadWithGdal(locked, "t").size());
  }
}

// ---------------------------------------------------------------------------
// Metadata keywords: a sidecar next to a shapefile, a record in a geodatabase.
class GdbMetadata : public GdbTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(GdbMetadata, KeywordsRoundTrip) {
  const KindCase& k = GetParam();
  CComPtr<IWorkspace> ws = NewWorkspace(*k.factory, k.name);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"links"), MakeFields(veskGeometryPolyline, {}), nullptr, nullptr,
                                          veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
      << LastError();
  // The keywords contain colons and blanks, which have to pass through the XML text unchanged and
  // in this order.
  const wchar_t* keys[] = {L"Stand Alone Table Name: conn", L"From: A", L"To: B", L"Points: pts", L"Join: ID"};
  {
    CComQIPtr<IDataset> ds(fc);
    CComPtr<IName> name;
    // Metadata is reached through the class's name object and not through the class, so the same
    // interface works later for a name made without opening anything.
    ASSERT_EQ(S_OK, ds->get_FullName(&name));
    CComQIPtr<IMetadata> md(name);
    ASSERT_TRUE(md);
    CComPtr<IPropertySet> ps;
    ASSERT_EQ(S_OK, md->get_Metadata(&ps)) << LastError();
    for (int i = 0; i < 5; ++i) {
      // The index in brackets counts from 0 and picks one of several elements with the same path.
      // The five calls must therefore give five themekey elements and not overwrite a single one.
      std::wstring key = L"idinfo/keywords/theme/themekey[(" + std::to_wstring(i) + L")]";
      ASSERT_EQ(S_OK, ps->SetProperty(CComBSTR(key.c_str()), CComVariant(keys[i])));
    }
    // SetProperty changes the property set in memory; put_Metadata is what writes it to the
    // sidecar or the geodatabase.
    ASSERT_EQ(S_OK, md->put_Metadata(ps)) << LastError();
  }
  if (*k.factory == CLSID_ShapefileWorkspaceFactory) {
    std::ifstream in(m_dir.path + "/" + k.file + "/links.shp.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    // The sidecar is read as plain text, so this checks the element as it stands in the file and
    // not merely what the server reads back.
    EXPECT_NE(std::string::npos, ss.str().find("<themekey>Join: ID</themekey>"));
  }
  fc.Release();
  CComPtr<IDatasetName> dn;
  {
    // A name object made from scratch reads what was written.
    auto wn = Make<IWorkspaceName>(CLSID_WorkspaceName);
    CComPtr<IWorkspaceFactory> f;
    ws->get_WorkspaceFactory(&f);
    CComBSTR path;
    ws->get_PathName(&path);
    wn->put_PathName(path);
    CComPtr<IUID> uid;
    f->GetClassID(&uid);
    CComVariant clsidText;
    uid->get_Value(&clsidText);
    // The factory is named by the text of its class identifier instead of a ProgID. The name
    // object has to accept both forms in this property; NamesOpenWhatTheyName uses the other.
    wn->put_WorkspaceFactoryProgID(clsidText.bstrVal);
    auto fcn = Make<IDatasetName>(CLSID_FeatureClassName);
    fcn->put_Name(CComBSTR(L"links"));
    fcn->putref_WorkspaceName(wn);
    // Assigning to the outer pointer keeps the name alive past the block, while the workspace name
    // and the factory used to build it are left to the references held inside.
    dn = fcn;
  }
  CComQIPtr<IMetadata> md(dn);
  CComPtr<IPropertySet> ps;
  ASSERT_EQ(S_OK, md->get_Metadata(&ps)) << LastError();
  CComQIPtr<IXmlPropertySet> xml(ps);
  ASSERT_TRUE(xml);
  LONG n = 0;
  // Asks how many elements have this path. Five shows that the repeated keywords were kept as
  // separate elements, and the loop then checks their texts and order.
  ASSERT_EQ(S_OK, xml->CountX(CComBSTR(L"idinfo/keywords/theme/themekey"), &n));
  EXPECT_EQ(5, n);
  for (int i = 0; i < 5; ++i) {
    std::wstring key = L"idinfo/keywords/theme/themekey[(" + std::to_wstring(i) + L")]";
    CComBSTR text;
    ASSERT_EQ(S_OK, xml->GetPropertyX(CComBSTR(key.c_str()), &text));
    EXPECT_EQ(keys[i], Text(text));
  }
  // A data element finds the same document through its catalog path.
  const bool shapefile = *k.factory == CLSID_ShapefileWorkspaceFactory;
  // A shapefile is described by its .shp file, a geodatabase class by its name under the
  // geodatabase. The paths end in "shp/links.shp" and, for example, "m.gdb/links".
  auto de = Make<IDataElement>(shapefile ? CLSID_DEShapeFile : CLSID_DEFeatureClass);
  std::string catalogPath = m_dir.path + "/" + k.file + "/" + (shapefile ? "links.shp" : "links");
  de->put_CatalogPath(CComBSTR(WideOf(catalogPath).c_str()));
  de->put_Name(CComBSTR(shapefile ? L"links.shp" : L"links"));
  CComQIPtr<IMetadata> demd(de);
  ASSERT_TRUE(demd);
  CComPtr<IPropertySet> deps;
  ASSERT_EQ(S_OK, demd->get_Metadata(&deps));
  CComQIPtr<IXmlPropertySet> dexml(deps);
  ASSERT_TRUE(dexml);
  // n is cleared because it still has the 5 from the earlier count, which would hide a call that
  // wrote nothing.
  n = 0;
  dexml->CountX(CComBSTR(L"idinfo/keywords/theme/themekey"), &n);
  EXPECT_EQ(5, n);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GdbMetadata,
                         ::testing::Values(KindCase{"Shapefile", &CLSID_ShapefileWorkspaceFactory, L"shp", "shp"},
                                           KindCase{"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"m.gdb", "m.gdb"},
                                           KindCase{"Personal", &CLSID_AccessWorkspaceFactory, L"m.mdb", "m.mdb"}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Names open what they name; feature datasets hold their classes.
TEST_F(GdbTest, NamesOpenWhatTheyName) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_FileGDBWorkspaceFactory, L"n.gdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureDataset> fds;
  ASSERT_EQ(S_OK, fws->CreateFeatureDataset(CComBSTR(L"lib_cov"), Wgs84(), &fds)) << LastError();
  CComPtr<IFeatureClass> inside;
  // Creating the class through the feature dataset is what puts it inside; fws->CreateTable below
  // makes one at the top level for comparison.
  ASSERT_EQ(S_OK, fds->CreateFeatureClass(CComBSTR(L"roads"), MakeFields(veskGeometryPolyline, {}), nullptr, nullptr,
                                          veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &inside))
      << LastError();
  CComPtr<ITable> plain;
  ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"plain"), MakeFields(veskGeometryNull, {}), nullptr, nullptr,
                                   CComBSTR(L""), &plain));
  CComBSTR path;
  ws->get_PathName(&path);

  // GDAL sees the feature dataset as a group holding the class.
  std::string info = GdalTool({"ogrinfo", "-ro", Narrow(Text(path))});
  // The whole listing is streamed into the failure message, since a missing name alone would not
  // show what GDAL did find.
  EXPECT_NE(std::string::npos, info.find("lib_cov")) << info;
  EXPECT_NE(std::string::npos, info.find("roads")) << info;

  // From here the name objects are put together by hand, with no link to the open workspace but
  // its path. Opening them has to work from the factory's ProgID, the path and the dataset's name.
  auto wn = Make<IWorkspaceName>(CLSID_WorkspaceName);
  wn->put_WorkspaceFactoryProgID(CComBSTR(L"veskDataSourcesGDB.FileGDBWorkspaceFactory"));
  wn->put_PathName(path);
  auto fdsName = Make<IDatasetName>(CLSID_FeatureDatasetName);
  fdsName->putref_WorkspaceName(wn);
  fdsName->put_Name(CComBSTR(L"lib_cov"));
  auto fcName = Make<IDatasetName>(CLSID_FeatureClassName);
  fcName->put_Name(CComBSTR(L"roads"));
  // The class name is given no workspace of its own. It must find it through the feature dataset's
  // name, which has one.
  CComQIPtr<IFeatureClassName>(fcName)->putref_FeatureDatasetName(fdsName);
  auto tName = Make<IDatasetName>(CLSID_TableName);
  tName->put_Name(CComBSTR(L"plain"));
  tName->putref_WorkspaceName(wn);

  // The table holds plain pointers; the smart pointers above keep the objects alive for as long as
  // the loop runs. Each name is opened and the result asked for the interface its kind of dataset
  // must have.
  struct Case {
    IUnknown* name;
    const IID* expected;
  } cases[] = {
      {wn, &IID_IWorkspace}, {fdsName, &IID_IFeatureDataset}, {fcName, &IID_IFeatureClass}, {tName, &IID_ITable}};
  for (const auto& c : cases) {
    CComQIPtr<IName> n(c.name);
    CComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, n->Open(&opened)) << LastError();
    CComPtr<IUnknown> q;
    EXPECT_EQ(S_OK, opened->QueryInterface(*c.expected, reinterpret_cast<void**>(&q)));
  }
  CComQIPtr<IName> n(fcName);
  CComPtr<IUnknown> opened;
  n->Open(&opened);
  CComQIPtr<IFeatureClass> fc(opened);
  // Goes up from the opened class to its feature dataset and down again through the subsets, so
  // that the link is checked in both directions.
  CComPtr<IFeatureDataset> parent;
  ASSERT_EQ(S_OK, fc->get_FeatureDataset(&parent));
  ASSERT_TRUE(parent);
  CComBSTR parentName;
  parent->get_Name(&parentName);
  EXPECT_EQ(L"lib_cov", Text(parentName));
  CComPtr<IEnumDataset> subsets;
  ASSERT_EQ(S_OK, parent->get_Subsets(&subsets));
  CComPtr<IDataset> first;
  ASSERT_EQ(S_OK, subsets->Next(&first));
  CComBSTR firstName;
  first->get_Name(&firstName);
  EXPECT_EQ(L"roads", Text(firstName));

  CComQIPtr<IWorkspace2> ws2(ws);
  VARIANT_BOOL exists = VARIANT_FALSE;
  ws2->get_NameExists(veskDTTable, CComBSTR(L"plain"), &exists);
  EXPECT_EQ(VARIANT_TRUE, exists);
  // No table of this name was created, so the answer must turn back to VARIANT_FALSE. The variable
  // holds VARIANT_TRUE from the line above, which means the call has to write it.
  ws2->get_NameExists(veskDTTable, CComBSTR(L"plain_uids"), &exists);
  EXPECT_EQ(VARIANT_FALSE, exists);

  auto bad = Make<IWorkspaceName>(CLSID_WorkspaceName);
  bad->put_WorkspaceFactoryProgID(CComBSTR(L"veskDataSourcesFile.NoSuchFactory"));
  bad->put_PathName(path);
  CComPtr<IUnknown> none;
  // Setting an unknown factory isn't checked by the test; opening the name must fail, and the
  // message has to repeat the ProgID so that a caller can see which factory was meant.
  EXPECT_TRUE(FAILED(CComQIPtr<IName>(bad)->Open(&none)));
  EXPECT_NE(std::string::npos, LastError().find("NoSuchFactory"));
}

// ---------------------------------------------------------------------------
// Damaged or missing files are refused with the reason, never half-read.
TEST_F(GdbTest, DamagedFilesAreRefusedCleanly) {
  fs::create_directories(m_dir.path + "/folder");
  {
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before the code below tries to open it.
    std::ofstream(m_dir.path + "/junk.mdb") << "this is not a database";
    fs::create_directories(m_dir.path + "/junk.gdb");
    std::ofstream(m_dir.path + "/junk.gdb/a00000001.gdbtable") << "garbage";
    std::ofstream(m_dir.path + "/folder/broken.shp") << "garbage that is no shape file header";
    std::ofstream(m_dir.path + "/folder/broken.dbf") << "no dbase header either";
  }
  // Beside the damaged files there are a missing one, a missing folder, and junk.gdb given to the
  // shapefile factory, a folder that exists but is no shapefile workspace. The last two put a
  // prefix before a path, which must not lead GDAL to another kind of source.
  struct Case {
    const CLSID* factory;
    std::string path;
  } cases[] = {{&CLSID_AccessWorkspaceFactory, m_dir.path + "/junk.mdb"},
               {&CLSID_AccessWorkspaceFactory, m_dir.path + "/missing.mdb"},
               {&CLSID_FileGDBWorkspaceFactory, m_dir.path + "/junk.gdb"},
               {&CLSID_ShapefileWorkspaceFactory, m_dir.path + "/no/such/folder"},
               {&CLSID_ShapefileWorkspaceFactory, m_dir.path + "/junk.gdb"},
               // Paths are files, never virtual file systems or driver connection strings.
               {&CLSID_AccessWorkspaceFactory, "/vsimem/" + m_dir.path + "/junk.mdb"},
               {&CLSID_AccessWorkspaceFactory, "GPKG:" + m_dir.path + "/junk.mdb:t"}};
  for (const auto& c : cases) {
    auto f = Make<IWorkspaceFactory>(*c.factory);
    CComPtr<IWorkspace> ws;
    EXPECT_TRUE(FAILED(f->OpenFromFile(CComBSTR(WideOf(c.path).c_str()), nullptr, &ws))) << c.path;
    EXPECT_FALSE(ws);
    // The message must contain the path as the caller gave it, prefix included, so a failed open
    // can be traced to its input.
    EXPECT_NE(std::string::npos, LastError().find(c.path)) << c.path;
    // Starts as VARIANT_TRUE so that the expected VARIANT_FALSE has to come from the call.
    // IsWorkspace must agree with the refusal above for the same path.
    VARIANT_BOOL is = VARIANT_TRUE;
    f->IsWorkspace(CComBSTR(WideOf(c.path).c_str()), &is);
    EXPECT_EQ(VARIANT_FALSE, is) << c.path;
  }
  auto f = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  // The folder opens although it contains a broken shapefile. The refusal comes when that one
  // class is opened, so damage in one file doesn't shut out the rest of the folder.
  ASSERT_EQ(S_OK, f->OpenFromFile(CComBSTR(WideOf(m_dir.path + "/folder").c_str()), nullptr, &ws)) << LastError();
  CComPtr<IFeatureClass> fc;
  EXPECT_TRUE(FAILED(CComQIPtr<IFeatureWorkspace>(ws)->OpenFeatureClass(CComBSTR(L"broken"), &fc)));
  EXPECT_FALSE(fc);
  EXPECT_NE(std::string::npos, LastError().find("broken"));
}

// A personal geodatabase cut short is refused, or its rows are not read: it
// never answers with only the rows that survived.
TEST_F(GdbTest, TruncatedPersonalGeodatabaseGivesNoPartialRows) {
  const LONG rows = 3000;
  std::string path = m_dir.path + "/cut.mdb";
  {
    CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"cut.mdb");
    CComPtr<ITable> t;
    ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->CreateTable(
                        CComBSTR(L"big"), MakeFields(veskGeometryNull, {{L"TEXT", veskFieldTypeString, 200}}), nullptr,
                        nullptr, CComBSTR(L""), &t));
    CComPtr<ICursor> ins;
    t->Insert(VARIANT_TRUE, &ins);
    CComPtr<IRowBuffer> buf;
    t->CreateRowBuffer(&buf);
    // The text is 150 characters long and goes into 3000 rows, 450,000 characters in all. That
    // makes the row data the bulk of the file, so cutting it in half is sure to lose some.
    buf->put_Value(FieldIndex(t, L"TEXT"), CComVariant(std::wstring(150, L'x').c_str()));
    for (LONG i = 0; i < rows; ++i) ASSERT_EQ(S_OK, ins->InsertRow(buf, nullptr));
    ASSERT_EQ(S_OK, ins->Flush());
  }
  // The block above has released the workspace, so the file is complete and closed before it is
  // shortened to half its size.
  fs::resize_file(path, fs::file_size(path) / 2);
  auto f = Make<IWorkspaceFactory>(CLSID_AccessWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  HRESULT hr = f->OpenFromFile(CComBSTR(WideOf(path).c_str()), nullptr, &ws);
  CComPtr<ITable> t;
  // Each step runs only if the one before it succeeded, so hr ends as the first failure or as
  // success throughout. The damage may show at the open, at the table or at the count; the test
  // leaves that to the store.
  if (SUCCEEDED(hr)) hr = CComQIPtr<IFeatureWorkspace>(ws)->OpenTable(CComBSTR(L"big"), &t);
  LONG n = -1;
  if (SUCCEEDED(hr)) hr = t->RowCount(nullptr, &n);
  // Two outcomes pass: the full 3000 rows, or a failure with a message. A successful count of
  // anything less is the case to be caught.
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(rows, n);
  } else {
    EXPECT_FALSE(LastError().empty());
  }
}

// ---------------------------------------------------------------------------
// Every field type reads back as the type it was written as.
class GdbFieldTypes : public GdbTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(GdbFieldTypes, ReadBackAsWritten) {
  const KindCase& k = GetParam();
  CComPtr<IWorkspace> ws = NewWorkspace(*k.factory, k.name);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  // One field with the value to store and the variant type expected on reading. The type is listed
  // separately because a comparison by value alone would let a number come back in another type.
  struct Case {
    const wchar_t* name;
    veskFieldType type;
    CComVariant value;
    VARTYPE vt;
  };
  CComVariant date;
  date.vt = VT_DATE;
  date.date = 45000.75;  // 2023-03-15 18:00
  CComVariant early;
  early.vt = VT_DATE;
  early.date = -1.25;  // 1899-12-29 06:00: the day counts down, the time up
  std::vector<Case> cases = {
      {L"SMALL", veskFieldTypeSmallInteger, CComVariant(short(-12)), VT_I2},
      {L"LONGV", veskFieldTypeInteger, CComVariant(123456789), VT_I4},
      {L"SINGLEV", veskFieldTypeSingle, CComVariant(2.5f), VT_R4},
      {L"DOUBLEV", veskFieldTypeDouble, CComVariant(1.0 / 3.0), VT_R8},
      {L"TEXTV", veskFieldTypeString, CComVariant(L"Zürich"), VT_BSTR},
      {L"WHEN", veskFieldTypeDate, date, VT_DATE},
      {L"GUIDV", veskFieldTypeGUID, CComVariant(L"{8A3E1C52-5D7B-4E0F-9C21-0B6D4A7E9F13}"), VT_BSTR},
  };
  // GDAL's file geodatabase driver reads any date before 1899-12-30 a second late.
  if (std::string(k.label) != "FileGDB") cases.push_back({L"EARLY", veskFieldTypeDate, early, VT_DATE});
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  fields->AddField(MakeField(L"OBJECTID", veskFieldTypeOID));
  // Just the text field gets a width; the others pass 0 and keep the width their type brings
  // along.
  for (const auto& c : cases) fields->AddField(MakeField(c.name, c.type, c.type == veskFieldTypeString ? 20 : 0));
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"types"), CComQIPtr<IFields>(fields), nullptr, nullptr, CComBSTR(L""), &t))
      << LastError();
  CComPtr<IRow> row;
  ASSERT_EQ(S_OK, t->CreateRow(&row));
  for (const auto& c : cases) ASSERT_EQ(S_OK, row->put_Value(FieldIndex(t, c.name), c.value)) << Narrow(c.name);
  ASSERT_EQ(S_OK, row->Store()) << LastError();
  LONG oid = -1;
  row->get_OID(&oid);
  // The row and the table are released so that the second look at them comes from the store
  // through newly opened objects. The identifier was saved first to find the row again.
  row.Release();
  t.Release();
  CComPtr<ITable> again;
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"types"), &again));
  CComPtr<IFields> f2;
  again->get_Fields(&f2);
  CComPtr<IRow> back;
  ASSERT_EQ(S_OK, again->GetRow(oid, &back)) << LastError();
  for (const auto& c : cases) {
    LONG i = FieldIndex(again, c.name);
    ASSERT_GE(i, 0) << Narrow(c.name);
    CComPtr<IField> field;
    f2->get_Field(i, &field);
    veskFieldType type;
    field->get_Type(&type);
    // The field's declared type is compared as well as the value's, since a store could keep a
    // small integer in a wider column and still return the right number.
    EXPECT_EQ(c.type, type) << Narrow(c.name);
    CComVariant v = Value(back, i);
    EXPECT_EQ(c.vt, v.vt) << Narrow(c.name);
    // VarCmp takes pointers to non-const variants, hence the cast; it compares and doesn't write.
    // It treats 2 and 2.0 as equal, so the check of vt above is what catches a changed type.
    EXPECT_EQ(VARCMP_EQ, VarCmp(&v, const_cast<CComVariant*>(&c.value), 0, 0)) << Narrow(c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GdbFieldTypes,
                         ::testing::Values(KindCase{"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"t.gdb", "t.gdb"},
                                           KindCase{"Personal", &CLSID_AccessWorkspaceFactory, L"t.mdb", "t.mdb"}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Polygons keep their rings: exterior clockwise, holes counter-clockwise.
TEST_F(GdbTest, PolygonWithHoleRoundTrip) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_ShapefileWorkspaceFactory, L"poly");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"parcels"), MakeFields(veskGeometryPolygon, {}), nullptr, nullptr,
                                          veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
      << LastError();
  auto polygon = Make<IGeometryCollection>(CLSID_Polygon);
  // Both rings repeat their first point as the fifth, which closes them. The outer one goes up the
  // left side first, so clockwise, and the hole starts along its bottom edge, so
  // counter-clockwise.
  WKSPoint outer[] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
  WKSPoint hole[] = {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
  for (auto* ring : {outer, hole}) {
    auto r = Make<IPointCollection>(CLSID_Ring);
    r->SetWKSPoints(5, ring);
    polygon->AddGeometry(CComQIPtr<IGeometry>(r), nullptr, nullptr);
  }
  CComPtr<IFeature> f;
  ASSERT_EQ(S_OK, fc->CreateFeature(&f));
  ASSERT_EQ(S_OK, f->putref_Shape(CComQIPtr<IGeometry>(polygon)));
  ASSERT_EQ(S_OK, f->Store()) << LastError();
  f.Release();
  auto rows = ReadWithGdal(m_dir.path + "/poly", "parcels");
  ASSERT_EQ(1u, rows.size());
  // The text fixes the starting point and direction of each ring, so a store that reversed or
  // rotated one would fail even though the area is the same.
  EXPECT_EQ("POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))", rows[0]["WKT"]);
  CComPtr<IFeature> back;
  // The first feature of a shapefile has identifier 0, so this reads back the one just stored.
  ASSERT_EQ(S_OK, fc->GetFeature(0, &back)) << LastError();
  CComPtr<IGeometry> g;
  back->get_Shape(&g);
  CComQIPtr<IGeometryCollection> parts(g);
  ASSERT_TRUE(parts);
  LONG n = 0;
  parts->get_GeometryCount(&n);
  ASSERT_EQ(2, n);
  for (LONG i = 0; i < 2; ++i) {
    CComPtr<IGeometry> part;
    parts->get_Geometry(i, &part);
    CComQIPtr<IRing> ring(part);
    ASSERT_TRUE(ring);
    VARIANT_BOOL exterior = VARIANT_FALSE;
    ring->get_IsExterior(&exterior);
    // Part 0 must be the exterior ring and part 1 the hole, the order in which they were added.
    // The flag is asked of the ring objects that were read back.
    EXPECT_EQ(i == 0 ? VARIANT_TRUE : VARIANT_FALSE, exterior);
  }
}

// Multipoints, polylines of several parts and polygons with holes, written to
// a personal geodatabase and read back by GDAL and by the server.
TEST_F(GdbTest, ShapesRoundTripThroughAGeoPackage) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"shapes.mdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  // A shape given as lists of points, one list per part, with the WKT GDAL should print for it.
  // The single polygon is expected as a MULTIPOLYGON with one member, so that kind of text is
  // right even without a second polygon.
  struct Case {
    veskGeometryType type;
    const CLSID* part;  // class of each part; null for a multipoint
    std::vector<std::vector<WKSPoint>> parts;
    const char* wkt;
  } cases[] = {
      {veskGeometryMultipoint, nullptr, {{{1, 2}, {3, 4}, {5, 6}}}, "MULTIPOINT ((1 2),(3 4),(5 6))"},
      {veskGeometryPolyline,
       &CLSID_Path,
       {{{0, 0}, {1, 1}}, {{2, 2}, {3, 2}, {4, 5}}},
       "MULTILINESTRING ((0 0,1 1),(2 2,3 2,4 5))"},
      {veskGeometryPolygon,
       &CLSID_Ring,
       {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}}},
       "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2)))"},
  };
  int k = 0;
  for (const auto& c : cases) {
    // Each shape gets a class of its own, shape0 to shape2, because a class holds one geometry
    // type.
    std::wstring name = L"shape" + std::to_wstring(k++);
    CComPtr<IFeatureClass> fc;
    ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(name.c_str()), MakeFields(c.type, {}), nullptr, nullptr,
                                            veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
        << LastError();
    CComPtr<IGeometry> g;
    if (!c.part) {
      auto mp = Make<IPointCollection>(CLSID_Multipoint);
      // The points are copied because data() of the constant list can't be passed as a writable
      // pointer. The loop over the parts below copies by value for the same reason.
      std::vector<WKSPoint> pts = c.parts[0];
      mp->SetWKSPoints(LONG(pts.size()), pts.data());
      g = CComQIPtr<IGeometry>(mp);
    } else {
      auto coll = Make<IGeometryCollection>(c.type == veskGeometryPolygon ? CLSID_Polygon : CLSID_Polyline);
      for (auto pts : c.parts) {
        auto part = Make<IPointCollection>(*c.part);
        part->SetWKSPoints(LONG(pts.size()), pts.data());
        coll->AddGeometry(CComQIPtr<IGeometry>(part), nullptr, nullptr);
      }
      g = CComQIPtr<IGeometry>(coll);
    }
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, fc->CreateFeature(&f));
    f->putref_Shape(g);
    ASSERT_EQ(S_OK, f->Store()) << LastError();
    LONG oid = -1;
    f->get_OID(&oid);
    // GDAL reads the file while the workspace is open and with no flush, so Store alone must have
    // put the feature there.
    auto rows = ReadWithGdal(m_dir.path + "/shapes.mdb", Narrow(name));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.wkt, rows[0]["WKT"]);
    CComPtr<IFeature> back;
    ASSERT_EQ(S_OK, fc->GetFeature(oid, &back));
    CComPtr<IGeometry> bg;
    back->get_Shape(&bg);
    veskGeometryType t = veskGeometryNull;
    bg->get_GeometryType(&t);
    EXPECT_EQ(c.type, t);
    CComQIPtr<IPointCollection> pc(bg);
    LONG n = 0;
    pc->get_PointCount(&n);
    size_t expected = 0;
    // The collection interface counts points over the whole shape: 3 for the multipoint, 2 + 3 = 5
    // for the polyline and 5 + 5 = 10 for the polygon, whose closing points count too.
    for (auto& p : c.parts) expected += p.size();
    EXPECT_EQ(LONG(expected), n);
  }
}

// A spatial filter is compared in the class's own spatial reference.
TEST_F(GdbTest, SpatialFilterHonoursItsSpatialReference) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"sf.mdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"pts"),
                                          MakeFields(veskGeometryPoint, {{L"NAME", veskFieldTypeString, 10}}), nullptr,
                                          nullptr, veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc));
  LONG iName = FieldIndex(fc, L"NAME");
  CComPtr<IFeatureCursor> ins;
  fc->Insert(VARIANT_TRUE, &ins);
  CComPtr<IFeatureBuffer> buf;
  fc->CreateFeatureBuffer(&buf);
  // One point is the target, one lies a single degree to the east and one is far off. A filter
  // that was read in the wrong unit or reference would miss oslo or catch another.
  const std::tuple<const wchar_t*, double, double> pts[] = {
      {L"oslo", 10.0, 60.0}, {L"east", 11.0, 60.0}, {L"south", -70.0, -33.0}};
  for (auto& [n, x, y] : pts) {
    buf->put_Value(iName, CComVariant(n));
    buf->putref_Shape(MakePoint(x, y));
    ASSERT_EQ(S_OK, ins->InsertFeature(buf, nullptr));
  }
  ASSERT_EQ(S_OK, ins->Flush());
  // An envelope around (10, 60) given in web mercator metres.
  auto srf = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IProjectedCoordinateSystem> merc;
  ASSERT_EQ(S_OK, srf->CreateProjectedCoordinateSystem(3857, &merc));
  const double r = 6378137.0, d2r = 3.14159265358979323846 / 180.0;
  // These are the spherical Mercator formulas, worked out here so that the expected metres don't
  // come from the server. For x, 10 degrees gives 6378137 × 10 × π / 180, about 1,113,195 metres.
  auto mx = [&](double lon) { return r * lon * d2r; };
  auto my = [&](double lat) { return r * std::log(std::tan(3.14159265358979323846 / 4 + lat * d2r / 2)); };
  auto env = Make<IEnvelope>(CLSID_Envelope);
  // The box runs from 9.5 to 10.5 degrees east and from 59.5 to 60.5 north, so it takes in oslo at
  // (10, 60) and leaves out east at (11, 60). The metres must be brought into the class's degrees
  // before they are compared.
  env->PutCoords(mx(9.5), my(59.5), mx(10.5), my(60.5));
  env->putref_SpatialReference(CComQIPtr<ISpatialReference>(merc));
  // Contains must find nothing although the point lies within the envelope, so the relation can't
  // mean that the filter's shape contains the row's.
  struct Case {
    veskSpatialRelEnum rel;
    std::vector<std::wstring> expected;
  } cases[] = {{veskSpatialRelIntersects, {L"oslo"}},
               {veskSpatialRelEnvelopeIntersects, {L"oslo"}},
               {veskSpatialRelContains, {}}};
  for (const auto& c : cases) {
    auto sf = Make<ISpatialFilter>(CLSID_SpatialFilter);
    sf->putref_Geometry(CComQIPtr<IGeometry>(env));
    sf->put_SpatialRel(c.rel);
    CComPtr<IFeatureCursor> cur;
    ASSERT_EQ(S_OK, fc->Search(CComQIPtr<IQueryFilter>(sf), VARIANT_FALSE, &cur)) << LastError();
    std::vector<std::wstring> got;
    CComPtr<IFeature> f;
    while (cur->NextFeature(&f) == S_OK) {
      got.push_back(TextValue(f, iName));
      f.Release();
    }
    EXPECT_EQ(c.expected, got) << int(c.rel);
  }
  // Shapes come back in the output spatial reference a filter asks for.
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"NAME = 'oslo'"));
  // The reference is set for a field by name. The rows are still chosen by NAME; the setting
  // changes the shapes handed out, not the rows found.
  q->putref_OutputSpatialReference(CComBSTR(L"SHAPE"), CComQIPtr<ISpatialReference>(merc));
  CComPtr<IFeatureCursor> cur;
  ASSERT_EQ(S_OK, fc->Search(q, VARIANT_FALSE, &cur));
  CComPtr<IFeature> f;
  ASSERT_EQ(S_OK, cur->NextFeature(&f));
  CComPtr<IGeometry> g;
  f->get_Shape(&g);
  double x = 0, y = 0;
  CComQIPtr<IPoint>(g)->QueryCoords(&x, &y);
  // A millimetre is allowed here, unlike in the round trips, because the projection is computed
  // twice by different code.
  EXPECT_NEAR(mx(10.0), x, 1e-3);
  EXPECT_NEAR(my(60.0), y, 1e-3);
}

// A search hands each row out as it stands when the cursor reaches it: a row
// changed or deleted meanwhile comes back changed or not at all, a row added
// after the search does not come back, across runs of identifiers and the
// wide gaps a deletion leaves.
TEST_F(GdbTest, GeoPackageSearchesHandOutRowsAsTheyAreWhenReached) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"reads.mdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK,
            fws->CreateFeatureClass(CComBSTR(L"pts"), MakeFields(veskGeometryPoint, {{L"N", veskFieldTypeInteger, 0}}),
                                    nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
      << LastError();
  const LONG iN = FieldIndex(fc, L"N");
  {
    CComPtr<IFeatureCursor> ins;
    ASSERT_EQ(S_OK, fc->Insert(VARIANT_TRUE, &ins));
    CComPtr<IFeatureBuffer> buf;
    fc->CreateFeatureBuffer(&buf);
    // Numbers the rows from 1, so N starts out equal to the identifier. The point encodes the same
    // number, row 234 lying at (34, 2), so a shape handed out with the wrong row can be
    // recognised.
    for (int i = 1; i <= 1500; ++i) {
      buf->put_Value(iN, CComVariant(i));
      buf->putref_Shape(MakePoint(i % 100, i / 100));
      ASSERT_EQ(S_OK, ins->InsertFeature(buf, nullptr)) << LastError();
    }
    ASSERT_EQ(S_OK, ins->Flush());
  }
  auto gap = Make<IQueryFilter>(CLSID_QueryFilter);
  // Removes 1100 rows and leaves 1 to 299 and 1400 to 1500. A search that reads ahead in ranges of
  // identifiers has to cross this gap without stopping or making up rows.
  gap->put_WhereClause(CComBSTR(L"OBJECTID >= 300 AND OBJECTID < 1400"));
  ASSERT_EQ(S_OK, CComQIPtr<ITable>(fc)->DeleteSearchedRows(gap)) << LastError();

  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"N <> 5"));
  CComPtr<IFeatureCursor> cur;
  ASSERT_EQ(S_OK, fc->Search(q, VARIANT_FALSE, &cur)) << LastError();
  // The map gives the value seen for each identifier, the vector the order in which the rows came.
  // Both are needed, as a map alone would hide a wrong order or a row handed out twice.
  std::map<LONG, LONG> got;  // identifier: N
  std::vector<LONG> order;
  CComPtr<IFeature> f;
  while (cur->NextFeature(&f) == S_OK) {
    LONG oid = -1;
    f->get_OID(&oid);
    order.push_back(oid);
    got[oid] = Value(f, iN).lVal;
    CComPtr<IGeometry> g;
    f->get_Shape(&g);
    double x = -1, y = -1;
    if (CComQIPtr<IPoint> p{g}) p->QueryCoords(&x, &y);
    // The coordinates start at -1, which no row has, so a row without a shape fails here too. For
    // identifier 1450 the pair must be (50, 14).
    EXPECT_EQ(std::make_pair(double(oid % 100), double(oid / 100)), std::make_pair(x, y)) << oid;
    f.Release();
    // The changes below are made once, when the first row has been read. For the other rows the
    // loop goes straight on to the next fetch.
    if (oid != 1) continue;
    // Rows ahead of the cursor change, go and come while it stands at the first.
    CComPtr<IFeature> changed, gone, added;
    ASSERT_EQ(S_OK, fc->GetFeature(100, &changed));
    // Rows 100 and 101 lie well ahead of the cursor. The new value of 100 still passes the filter
    // N <> 5, so the row must come with -100, while row 101 must not come at all.
    changed->put_Value(iN, CComVariant(-100));
    ASSERT_EQ(S_OK, changed->Store()) << LastError();
    ASSERT_EQ(S_OK, fc->GetFeature(101, &gone));
    ASSERT_EQ(S_OK, gone->Delete()) << LastError();
    ASSERT_EQ(S_OK, fc->CreateFeature(&added)) << LastError();
    // N is 7, so the new row satisfies the filter. If it stays out of the results, that is because
    // it was added after the search began.
    added->put_Value(iN, CComVariant(7));
    added->putref_Shape(MakePoint(0, 0));
    ASSERT_EQ(S_OK, added->Store()) << LastError();
  }
  std::vector<LONG> expected;
  for (LONG i = 1; i <= 1500; ++i)
    if (i != 5 && i != 101 && (i < 300 || i >= 1400)) expected.push_back(i);
  // Row 5 is excluded by the filter, 101 was deleted and 300 to 1399 are the gap, which leaves 297
  // + 101 = 398 rows in rising order of identifier.
  EXPECT_EQ(expected, order);
  for (LONG oid : expected) EXPECT_EQ(oid == 100 ? -100 : oid, got[oid]) << oid;
}

// A rectangle as spatial filter (a map's visible extent) matches each shape as
// the exact test does: inside, across and along its sides, around it, near a
// corner but apart, and far away; a diamond over the same extent is no
// rectangle. So does a rectangle that covers the extent the store keeps for
// the class when that extent is smaller than its shapes.
TEST_F(GdbTest, RectangleFiltersMatchShapesAsTheExactTestDoes) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"rect.mdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"areas"),
                                          MakeFields(veskGeometryPolygon, {{L"NAME", veskFieldTypeString, 16}}),
                                          nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
      << LastError();
  // The ring comes without its closing point, which is added here by repeating the first. The
  // corners must be listed clockwise, as square does, because this is an exterior ring.
  auto polygon = [](std::vector<WKSPoint> ring) {
    auto r = Make<IPointCollection>(CLSID_Ring);
    ring.push_back(ring.front());
    r->SetWKSPoints(LONG(ring.size()), ring.data());
    auto p = Make<IGeometryCollection>(CLSID_Polygon);
    p->AddGeometry(CComQIPtr<IGeometry>(r), nullptr, nullptr);
    CComQIPtr<IGeometry> g(p);
    g->putref_SpatialReference(Wgs84());
    return CComPtr<IGeometry>(g.p);
  };
  auto square = [&](double x0, double y0, double x1, double y1) {
    return polygon({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  };
  // The filter covers 0 to 10 both ways. "alongside" merely touches its right side, which still
  // counts. "nearcorner" is a triangle whose box overlaps the filter, but its long side runs along
  // x + y = 20.5 and the filter's corner reaches 20, so they are apart.
  const std::pair<const wchar_t*, CComPtr<IGeometry>> shapes[] = {
      {L"inside", square(2, 2, 4, 4)},
      {L"across", square(8, 8, 12, 12)},
      {L"alongside", square(10, 2, 12, 4)},
      {L"around", square(-5, -5, 15, 15)},
      {L"nearcorner", polygon({{9.5, 11}, {11, 11}, {11, 9.5}})},
      {L"lowcorner", square(0.5, 0.5, 1.5, 1.5)},
      {L"far", square(20, 20, 22, 22)},
  };
  const LONG iName = FieldIndex(fc, L"NAME");
  for (const auto& [name, shape] : shapes) {
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, fc->CreateFeature(&f));
    f->put_Value(iName, CComVariant(name));
    f->putref_Shape(shape);
    ASSERT_EQ(S_OK, f->Store()) << LastError();
  }
  auto envelope = Make<IEnvelope>(CLSID_Envelope);
  envelope->PutCoords(0, 0, 10, 10);
  envelope->putref_SpatialReference(Wgs84());
  // The envelope and the polygon describe the same rectangle and must give the same five names.
  // The diamond has the same extent but cuts the corners off: "lowcorner" reaches x + y = 3 where
  // the edge lies at 5, and "across" starts at 16 where it lies at 15.
  struct Case {
    const char* filter;
    CComPtr<IGeometry> geometry;
    std::set<std::wstring> expected;
  } cases[] = {
      {"envelope", CComQIPtr<IGeometry>(envelope), {L"inside", L"across", L"alongside", L"around", L"lowcorner"}},
      {"rectangle polygon", square(0, 0, 10, 10), {L"inside", L"across", L"alongside", L"around", L"lowcorner"}},
      {"diamond", polygon({{5, 0}, {10, 5}, {5, 10}, {0, 5}}), {L"inside", L"around"}},
  };
  auto check = [&](IFeatureClass* in, const Case& c) {
    auto sf = Make<ISpatialFilter>(CLSID_SpatialFilter);
    sf->putref_Geometry(c.geometry);
    sf->put_SpatialRel(veskSpatialRelIntersects);
    CComPtr<IFeatureCursor> cur;
    ASSERT_EQ(S_OK, in->Search(CComQIPtr<IQueryFilter>(sf), VARIANT_FALSE, &cur)) << LastError();
    // A set is enough because the order of the results isn't tested here. The count is asked
    // separately below, as FeatureCount may take another way through the store than a search.
    std::set<std::wstring> got;
    CComPtr<IFeature> f;
    while (cur->NextFeature(&f) == S_OK) {
      got.insert(TextValue(f, iName));
      f.Release();
    }
    EXPECT_EQ(c.expected, got);
    LONG n = -1;
    EXPECT_EQ(S_OK, in->FeatureCount(CComQIPtr<IQueryFilter>(sf), &n));
    EXPECT_EQ(LONG(c.expected.size()), n);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    check(fc, c);
  }
  CComBSTR path;
  ws->get_PathName(&path);
  // The references are dropped before ogrinfo writes to the file, so that the outside change
  // doesn't meet an open store and the reopen has to read it.
  fc.Release();
  fws.Release();
  ws.Release();
  // Records an extent of 0 to 10 for the class, although its shapes reach from -5 to 22. The
  // rectangle filter now covers the whole recorded extent, and a store that took this to mean
  // every row would wrongly return "far" and "nearcorner".
  GdalTool({"ogrinfo", "-q", Narrow(path.m_str), "-sql",
            "UPDATE gpkg_contents SET min_x = 0, min_y = 0, max_x = 10, max_y = 10"});
  CComPtr<IWorkspace> again;
  ASSERT_EQ(S_OK, Make<IWorkspaceFactory>(CLSID_AccessWorkspaceFactory)->OpenFromFile(path, nullptr, &again))
      << LastError();
  CComPtr<IFeatureClass> shrunk;
  ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(again)->OpenFeatureClass(CComBSTR(L"areas"), &shrunk)) << LastError();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " over the stored extent");
    // The same expectations as before, now against the reopened class. The lambda uses the field
    // position found earlier, which still fits because the fields were not changed.
    check(shrunk, c);
  }
}

// Feature datasets of a personal geodatabase hold their classes.
TEST_F(GdbTest, FeatureDatasetsInAPersonalGeodatabase) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"fds.mdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFeatureDataset> fds;
  ASSERT_EQ(S_OK, fws->CreateFeatureDataset(CComBSTR(L"vmap"), Wgs84(), &fds)) << LastError();
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fds->CreateFeatureClass(CComBSTR(L"roadl"), MakeFields(veskGeometryPolyline, {}), nullptr, nullptr,
                                          veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
      << LastError();
  // Both pointers are emptied here because they are filled again further down, and so that the
  // listing isn't answered by objects still open.
  fc.Release();
  fds.Release();
  CComPtr<IEnumDatasetName> names;
  // Lists the feature datasets by name without opening them. From the first name the members are
  // listed the same way, so the whole tree can be walked before a dataset is opened.
  ASSERT_EQ(S_OK, ws->get_DatasetNames(veskDTFeatureDataset, &names));
  CComPtr<IDatasetName> dn;
  ASSERT_EQ(S_OK, names->Next(&dn));
  CComBSTR n;
  dn->get_Name(&n);
  EXPECT_EQ(L"vmap", Text(n));
  CComPtr<IEnumDatasetName> subsets;
  ASSERT_EQ(S_OK, dn->get_SubsetNames(&subsets));
  CComPtr<IDatasetName> member;
  ASSERT_EQ(S_OK, subsets->Next(&member));
  CComBSTR mn;
  member->get_Name(&mn);
  EXPECT_EQ(L"roadl", Text(mn));
  // The class is opened by its own name through the workspace, not through the feature dataset,
  // and must still know which dataset it belongs to.
  ASSERT_EQ(S_OK, fws->OpenFeatureClass(CComBSTR(L"roadl"), &fc));
  ASSERT_EQ(S_OK, fc->get_FeatureDataset(&fds));
  ASSERT_TRUE(fds);
  CComPtr<ISpatialReference> sr;
  // The reference was given to the feature dataset when it was created, so it must be kept with
  // the dataset itself and not just with the class inside.
  CComQIPtr<IGeoDataset>(fds)->get_SpatialReference(&sr);
  ASSERT_TRUE(sr);
  LONG code = 0;
  sr->get_FactoryCode(&code);
  EXPECT_EQ(4326, code);
  // Top-level classes are listed without the ones inside feature datasets.
  CComPtr<IEnumDatasetName> classes;
  ASSERT_EQ(S_OK, ws->get_DatasetNames(veskDTFeatureClass, &classes));
  CComPtr<IDatasetName> none;
  EXPECT_EQ(S_FALSE, classes->Next(&none));
}

// ---------------------------------------------------------------------------
// A folder of CSV files reads as read-only tables.
TEST_F(GdbTest, TextFilesAreReadOnlyTables) {
  fs::create_directories(m_dir.path + "/csv");
  // The second row has a comma inside quotes. It must be read as one value, or LAT and LON would
  // move one column along.
  std::ofstream(m_dir.path + "/csv/points.csv") << "NAME,LAT,LON\nalpha,59.9,10.7\n\"be,ta\",-33.9,18.4\n";
  auto f = Make<IWorkspaceFactory>(CLSID_TextFileWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, f->OpenFromFile(CComBSTR(WideOf(m_dir.path + "/csv").c_str()), nullptr, &ws)) << LastError();
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenTable(CComBSTR(L"points.csv"), &t)) << LastError();
  EXPECT_EQ(2, Count(t));
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"NAME = 'be,ta'"));
  CComPtr<ICursor> cur;
  ASSERT_EQ(S_OK, t->Search(q, VARIANT_TRUE, &cur)) << LastError();
  CComPtr<IRow> row;
  ASSERT_EQ(S_OK, cur->NextRow(&row));
  EXPECT_EQ(L"18.4", TextValue(row, FieldIndex(t, L"LON")));
  CComPtr<ICursor> ins;
  HRESULT hr = t->Insert(VARIANT_TRUE, &ins);
  // The refusal may come from opening the insert cursor or from the first insert; either will do
  // as long as the code is the read-only one and the file still has its two rows afterwards.
  if (SUCCEEDED(hr)) {
    CComPtr<IRowBuffer> buf;
    t->CreateRowBuffer(&buf);
    hr = ins->InsertRow(buf, nullptr);
  }
  EXPECT_EQ(VESK_E_GDB_READ_ONLY, hr);
  EXPECT_EQ(2, Count(t));
}

// A dBASE row is stored into its record field by field: it reads back changed
// at once through the same workspace, whether GDAL had just read the record,
// had just added it, or it is the table's only one; the other rows and the
// other field read back as they were in another process.
TEST_F(GdbTest, DbaseRowsStoredInPlaceReadBackAtOnce) {
  struct Case {
    const char* what;
    int rows;     // in the table to begin with
    LONG stored;  // the row changed, by its object identifier
    bool added;   // made by CreateRow first
  };
  const Case cases[] = {{"the only row", 1, 0, false},
                        {"the first of three", 3, 0, false},
                        {"the last of three", 3, 2, false},
                        {"a row just added", 2, 2, true},
                        {"the only row, just added", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance of c from the start of the array numbers the folder, so each case gets its own
    // table: stored0, stored1 and so on.
    const std::string folder = m_dir.path + "/stored" + std::to_string(&c - cases);
    fs::create_directories(folder);
    {
      std::ofstream csv(folder + "/p.csv");
      csv << "NAME,N\n";
      // Row i has the name "row" followed by i and the number i. An unchanged row can therefore be
      // recognised by its position alone when the table is read back.
      for (int i = 0; i < c.rows; ++i) csv << "row" << i << "," << i << "\n";
    }
    // GDAL makes the .dbf from the CSV before the workspace is opened, so the server meets a table
    // that another program wrote.
    GdalTool({"ogr2ogr", "-q", folder + "/p.dbf", folder + "/p.csv"});
    {
      auto f = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
      CComPtr<IWorkspace> ws;
      ASSERT_EQ(S_OK, f->OpenFromFile(CComBSTR(WideOf(folder).c_str()), nullptr, &ws)) << LastError();
      CComPtr<ITable> t;
      ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenTable(CComBSTR(L"p"), &t)) << LastError();
      const LONG name = FieldIndex(t, L"NAME"), n = FieldIndex(t, L"N");
      CComPtr<IRow> row;
      // In the added cases the row is stored once with its first values and then changed through
      // the same object. The first store has to give it the next identifier, which is 2 after the
      // rows 0 and 1.
      if (c.added) {
        ASSERT_EQ(S_OK, t->CreateRow(&row)) << LastError();
        row->put_Value(name, CComVariant(L"added"));
        row->put_Value(n, CComVariant(7));
        ASSERT_EQ(S_OK, row->Store()) << LastError();
      } else {
        ASSERT_EQ(S_OK, t->GetRow(c.stored, &row)) << LastError();
      }
      LONG oid = -1;
      row->get_OID(&oid);
      EXPECT_EQ(c.stored, oid);
      row->put_Value(name, CComVariant(L"changed"));
      ASSERT_EQ(S_OK, row->Store()) << LastError();
      CComPtr<IRow> again;
      // Fetches the row afresh through the same table while everything is still open. The changed
      // name must be there at once, and N must be what it was: 7 for an added row, otherwise the
      // row's own number.
      ASSERT_EQ(S_OK, t->GetRow(oid, &again)) << LastError();
      EXPECT_EQ(L"changed", TextValue(again, name));
      EXPECT_EQ(c.added ? L"7" : std::to_wstring(oid), TextValue(again, n));
    }
    // By now the workspace has been released, and another process reads the file. This catches a
    // change that lived in a cache alone, or one that wrote over a neighbouring row or field.
    const auto read = ReadWithGdal(folder + "/p.dbf", "p");
    ASSERT_EQ(size_t(c.added ? c.rows + 1 : c.rows), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
      const bool stored = LONG(i) == c.stored;
      EXPECT_EQ(stored ? "changed" : "row" + std::to_string(i), read[i].at("NAME")) << i;
      EXPECT_EQ(stored && c.added ? "7" : std::to_string(i), read[i].at("N")) << i;
    }
  }
}

// A dBASE table updated in place keeps its own encoding: a Latin-1 table
// (as GDAL writes one by default) takes a Latin-1 name, and a text it cannot
// hold is refused naming the field and the row, never stored as "?"; a new
// row refused so leaves nothing. A new table is UTF-8, with a .cpg saying
// so, holds every script, and cuts a text too long between characters.
TEST_F(GdbTest, DbaseTablesHoldTheirTextInTheirOwnEncoding) {
  const std::string folder = m_dir.path + "/latin";
  fs::create_directories(folder);
  std::ofstream(folder + "/p.csv") << "NAME,N\nZ\xC3\xBCrich,1\nKrak\xC3\xB3w,2\n";
  GdalTool({"ogr2ogr", "-q", folder + "/p.dbf", folder + "/p.csv"});
  auto f = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, f->OpenFromFile(CComBSTR(WideOf(folder).c_str()), nullptr, &ws)) << LastError();
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"p"), &t)) << LastError();
  const LONG name = FieldIndex(t, L"NAME");
  std::vector<CComPtr<IRow>> rows;
  {
    CComPtr<ICursor> cur;
    ASSERT_EQ(S_OK, t->Search(nullptr, VARIANT_FALSE, &cur)) << LastError();
    // The rows are kept in a vector while the cursor goes on, which works because the search is
    // not recycling. Each copy of the smart pointer holds a reference of its own.
    for (CComPtr<IRow> row; cur->NextRow(&row) == S_OK && row; row.Release()) rows.push_back(row);
  }
  ASSERT_EQ(2u, rows.size());
  // The letter ã exists in Latin-1, so this text fits the table's encoding and is stored. The
  // Greek text given to the second row doesn't, and must be refused.
  rows[0]->put_Value(name, CComVariant(L"S\u00E3o Paulo"));
  EXPECT_EQ(S_OK, rows[0]->Store()) << LastError();
  LONG oid = -1;
  rows[1]->get_OID(&oid);
  rows[1]->put_Value(name, CComVariant(L"\u0391\u03B8\u03AE\u03BD\u03B1"));
  EXPECT_EQ(VESK_E_GDB_VALUE_TYPE_MISMATCH, rows[1]->Store());
  // The text is kept in a variable because reading the error takes it off the thread, and it is
  // needed once for the check and once for the failure message.
  const std::string why = LastError();
  EXPECT_NE(std::string::npos,
            why.find("field 'NAME', row " + std::to_string(oid) + ": the table's encoding (ISO-8859-1)"))
      << why;
  // A row made for such a text leaves nothing behind when it is refused.
  CComPtr<IRow> fresh;
  ASSERT_EQ(S_OK, t->CreateRow(&fresh)) << LastError();
  fresh->put_Value(name, CComVariant(L"\u0391\u03B8\u03AE\u03BD\u03B1"));
  EXPECT_EQ(VESK_E_GDB_VALUE_TYPE_MISMATCH, fresh->Store());
  fresh.Release();
  // The rows, the table and both workspace pointers go before the files are inspected, since a
  // reference left over could keep the table open and part of it unwritten.
  rows.clear();
  t.Release();
  fws.Release();
  ws.Release();
  // Updating a table that came without a .cpg must not add one, as that would change how other
  // programs read the texts already stored in it.
  EXPECT_FALSE(fs::exists(folder + "/p.cpg"));
  std::ifstream dbf(folder + "/p.dbf", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(dbf)), std::istreambuf_iterator<char>());
  // Makes sure the header is there before byte 29, where a dBASE table names its code page, is
  // looked at.
  ASSERT_GT(bytes.size(), 29u);
  EXPECT_EQ(0x57, static_cast<unsigned char>(bytes[29])) << "the table's code page";
  // In the file itself ã is the single byte E3. GDAL turns it into UTF-8 on reading, so the check
  // further down expects the two bytes C3 A3 for the same letter.
  EXPECT_NE(std::string::npos, bytes.find("S\xE3o Paulo"));
  const auto read = ReadWithGdal(folder + "/p.dbf", "p");
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ("S\xC3\xA3o Paulo", read[0].at("NAME"));
  EXPECT_EQ("Krak\xC3\xB3w", read[1].at("NAME"));

  // A new table: UTF-8 whatever the script, and its width counts bytes.
  CComPtr<ITable> made;
  CComQIPtr<IFeatureWorkspace> out(NewWorkspace(CLSID_ShapefileWorkspaceFactory, L"made"));
  ASSERT_TRUE(out);
  ASSERT_EQ(S_OK,
            out->CreateTable(CComBSTR(L"names"), MakeFields(veskGeometryNull, {{L"NAME", veskFieldTypeString, 10}}),
                             nullptr, nullptr, CComBSTR(L""), &made))
      << LastError();
  const LONG madeName = FieldIndex(made, L"NAME");
  // The width of 10 counts bytes. The Greek name has five letters of two bytes and fills it
  // exactly; the other two texts need 6 and 7 bytes.
  for (const wchar_t* text : {L"\u0391\u03B8\u03AE\u03BD\u03B1", L"\u6771\u4EAC", L"\u0141\u00F3d\u017A"}) {
    CComPtr<IRow> row;
    ASSERT_EQ(S_OK, made->CreateRow(&row));
    row->put_Value(madeName, CComVariant(text));
    EXPECT_EQ(S_OK, row->Store()) << LastError();
  }
  // A text longer than the field's bytes is cut between characters.
  CComPtr<IRow> wide;
  ASSERT_EQ(S_OK, made->CreateRow(&wide));
  // Six Cyrillic letters of two bytes each are two bytes too many. The store succeeds with the
  // first five, which the check of names[3] below confirms.
  wide->put_Value(madeName, CComVariant(L"\u041C\u043E\u0441\u043A\u0432\u0430"));  // 12 bytes
  EXPECT_EQ(S_OK, wide->Store()) << LastError();
  wide.Release();
  made.Release();
  out.Release();
  std::ifstream cpg(m_dir.path + "/made/names.cpg");
  std::string encoding;
  std::getline(cpg, encoding);
  EXPECT_EQ("UTF-8", encoding);
  const auto names = ReadWithGdal(m_dir.path + "/made/names.dbf", "names");
  ASSERT_EQ(4u, names.size());
  EXPECT_EQ("\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2", names[3].at("NAME"));
  EXPECT_EQ("\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", names[0].at("NAME"));
  EXPECT_EQ("\xE6\x9D\xB1\xE4\xBA\xAC", names[1].at("NAME"));
  // The expected text is split in two because a hexadecimal escape takes as many hex digits as
  // follow, and the d after the byte B3 would be read as part of it.
  EXPECT_EQ(
      "\xC5\x81\xC3\xB3"
      "d\xC5\xBA",
      names[2].at("NAME"));
}

// ---------------------------------------------------------------------------
// The class-extension identifier stays with the class.
// dBASE memo fields keep their texts in the .dbt file beside the table, the
// record holding only a block number: every text reads whole (dBASE III
// blocks ended by 0x1A, dBASE IV blocks of the size the memo file names,
// texts in the table's code page), and a table whose memo file is missing is
// refused, naming it, rather than read as numbers.
TEST_F(GdbTest, DbaseMemoFieldsReadTheirTexts) {
  // A table of NAME C(8) and NOTE M(10), records "name|block", with its memo file.
  const auto write = [](const std::string& stem, unsigned char version, const std::vector<std::string>& records,
                        const std::string& memo) {
    // Builds the 32-byte table header by hand. Byte 4 holds the number of records, byte 8 the
    // header's length, 32 + 2 × 32 + 1 = 97, and byte 10 the record's length, 1 + 8 + 10 = 19. The
    // values are small enough for the low byte alone.
    std::string dbf(32, '\0');
    dbf[0] = char(version);
    dbf[4] = char(records.size());
    dbf[8] = char(32 + 2 * 32 + 1);
    dbf[10] = char(1 + 8 + 10);
    for (const auto& [name, type, width] : {std::tuple{"NAME", 'C', 8}, std::tuple{"NOTE", 'M', 10}}) {
      // Each field has a 32-byte descriptor: the name from byte 0, the type letter at 11 and the
      // width at 16. The carriage return after the loop ends the list.
      std::string field(32, '\0');
      field.replace(0, std::strlen(name), name);
      field[11] = type;
      field[16] = char(width);
      dbf += field;
    }
    dbf += '\r';
    for (const std::string& r : records) {
      // A record is written as "name|block". The name is padded on the right to 8 and the block
      // number on the left to 10; "b|" leaves ten blanks, which means the row has no memo and must
      // read as null.
      const std::string name = r.substr(0, r.find('|')), block = r.substr(r.find('|') + 1);
      dbf += ' ' + name + std::string(8 - name.size(), ' ') + std::string(10 - block.size(), ' ') + block;
    }
    std::ofstream(stem + ".dbf", std::ios::binary) << dbf << '\x1A';
    // An empty memo means that no .dbt is written, which sets up the case of the missing file.
    if (!memo.empty()) std::ofstream(stem + ".dbt", std::ios::binary) << memo;
  };
  // Fills the bytes with zeros up to the next multiple of the block size: the 12 bytes of "first
  // memo" and its two end marks become 512. Bytes that already end on a block get one more block
  // of zeros.
  const auto block = [](std::string bytes, size_t size) { return bytes.append(size - bytes.size() % size, '\0'); };
  const std::string longText(700, 'x');  // over a dBASE III block
  std::string four(64, '\0');
  four[20] = 64;  // dBASE IV: 64-byte blocks
  const std::string fourText = "second \xE9t\xE9 note";
  // A dBASE IV memo starts with four marker bytes and a four-byte length, low byte first, that
  // includes these eight. The text has 15 bytes, so the length is 23. It sits in block 1, after
  // the 64-byte header.
  four += block(std::string("\xFF\xFF\x08\x00", 4) + char(8 + fourText.size()) + std::string(3, '\0') + fourText, 64);
  // The long text of the dBASE III case starts in block 2 and runs on into the next, so reading
  // one block would cut it. In the last case the length claims nearly 4 GB while a few bytes
  // follow; what is there must be read.
  struct Case {
    const char* name;
    unsigned char version;
    std::vector<std::string> records;
    std::string memo, codePage;
    std::vector<std::wstring> notes;  // "" for a refused table
  } cases[] = {
      {"dBASE III",
       0x83,
       {"a|1", "b|", "c|2"},
       block(std::string(512, '\0') + block("first memo\x1A\x1A", 512) + longText + "\x1A\x1A", 512),
       "",
       {L"first memo", L"<null>", WideOf(longText)}},
      {"dBASE IV, Latin-1", 0x8B, {"a|1"}, four, "ISO-8859-1", {L"second \u00E9t\u00E9 note"}},
      {"a missing memo file", 0x83, {"a|1"}, "", "", {}},
      // A damaged length reads to the file's end, taking no more memory than that.
      {"dBASE IV, a length past the file's end",
       0x8B,
       {"a|1"},
       four.substr(0, 64) + std::string("\xFF\xFF\x08\x00\xF0\xFF\xFF\xFF", 8) + "cut short",
       "",
       {L"cut short"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = m_dir.path + "/memo" + std::to_string(&c - cases);
    fs::create_directories(folder);
    write(folder + "/t", c.version, c.records, c.memo);
    // A .cpg file is written only for the case that names a code page; it is what turns the byte
    // E9 into é when the memo is read.
    if (!c.codePage.empty()) std::ofstream(folder + "/t.cpg") << c.codePage;
    auto f = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
    CComPtr<IWorkspace> ws;
    ASSERT_EQ(S_OK, f->OpenFromFile(CComBSTR(WideOf(folder).c_str()), nullptr, &ws)) << LastError();
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> t;
    const HRESULT opened = fws->OpenTable(CComBSTR(L"t"), &t);
    // No expected notes means that opening the table itself must fail. The message has to give
    // both the field and the missing file, and the case ends there because there is no table to
    // read.
    if (c.notes.empty()) {
      EXPECT_TRUE(FAILED(opened));
      EXPECT_NE(std::string::npos, LastError().find("memo field 'NOTE' keeps its texts in 't.dbt', which is missing"))
          << LastError();
      continue;
    }
    ASSERT_EQ(S_OK, opened) << LastError();
    const LONG note = FieldIndex(t, L"NOTE");
    std::vector<std::wstring> read;
    CComPtr<ICursor> cur;
    ASSERT_EQ(S_OK, t->Search(nullptr, VARIANT_FALSE, &cur)) << LastError();
    for (CComPtr<IRow> row; cur->NextRow(&row) == S_OK && row; row.Release()) read.push_back(TextValue(row, note));
    EXPECT_EQ(c.notes, read);
  }
}

TEST_F(GdbTest, ExtensionIdentifierIsKeptWithTheClass) {
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_AccessWorkspaceFactory, L"ext.mdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  auto uid = Make<IUID>(CLSID_UID);
  const wchar_t* ext = L"{E42A5997-2DDF-4346-9894-833DA0C667BD}";
  ASSERT_EQ(S_OK, uid->put_Value(CComVariant(ext)));
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK,
            fws->CreateTable(CComBSTR(L"catalog"), MakeFields(veskGeometryNull, {}), nullptr, uid, CComBSTR(L""), &t))
      << LastError();
  // The table is released and opened again so that the identifier comes from the store and not
  // from the object that was given it.
  t.Release();
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"catalog"), &t));
  CComPtr<IUID> back;
  ASSERT_EQ(S_OK, t->get_EXTCLSID(&back));
  ASSERT_TRUE(back);
  CComVariant v;
  back->get_Value(&v);
  // Compares the text exactly, braces and upper case included, with what was set on the UID at the
  // start.
  EXPECT_EQ(std::wstring(ext), Text(v.bstrVal));
}

// A class with an extension creates it through the registry when it opens,
// hands it its properties and shuts it down when the class goes.
TEST_F(GdbTest, ClassExtensionsAreCreatedWhenTheClassOpens) {
  // The extension lives in a library of its own and is registered by this test, so the server can
  // create it from the class identifier stored with the table.
  ASSERT_EQ(S_OK, ox::test::RegisterServer("gdbTestExtension"));
  CComPtr<IWorkspace> ws = NewWorkspace(CLSID_FileGDBWorkspaceFactory, L"ext.gdb");
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK,
            fws->CreateTable(CComBSTR(L"dted"), MakeFields(veskGeometryNull, {}), nullptr, nullptr, CComBSTR(L""), &t));
  auto uid = Make<IUID>(CLSID_UID);
  // Building a CComBSTR from a class identifier gives its text form in braces, which is what the
  // UID takes as its value.
  uid->put_Value(CComVariant(CComBSTR(CLSID_GdbTestExtension)));
  auto props = Make<IPropertySet>(CLSID_PropertySet);
  props->SetProperty(CComBSTR(L"LEVEL"), CComVariant(2));
  // The identifier and the properties are set on an existing table. The object open now was opened
  // without an extension, hence the release and reopen before one is asked for.
  ASSERT_EQ(S_OK, CComQIPtr<IClassSchemaEdit>(t)->AlterClassExtensionCLSID(uid, props)) << LastError();
  t.Release();
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"dted"), &t));
  CComPtr<IUnknown> ext;
  ASSERT_EQ(S_OK, t->get_Extension(&ext));
  // This reference is independent of the table. It keeps the extension alive after the table is
  // gone, which is how its shutdown flag can still be read at the end.
  CComQIPtr<IGdbTestExtension> probe(ext);
  ASSERT_TRUE(probe);
  CComBSTR name;
  probe->get_ClassName(&name);
  EXPECT_EQ(L"dted", Text(name));
  CComVariant level;
  probe->get_Level(&level);
  CComVariant two(2);
  // The level was handed to the extension when the class opened. It is compared by value with
  // VarCmp, as the store may return the number in another integer type than it was given.
  EXPECT_EQ(VARCMP_EQ, VarCmp(&level, &two, 0, 0));
  CComPtr<IPropertySet> back;
  ASSERT_EQ(S_OK, t->get_ExtensionProperties(&back));
  CComVariant stored;
  back->GetProperty(CComBSTR(L"LEVEL"), &stored);
  EXPECT_EQ(VARCMP_EQ, VarCmp(&stored, &level, 0, 0));
  t.Release();
  VARIANT_BOOL down = VARIANT_FALSE;
  // Releasing t dropped the last reference to the table, so the extension must have been told by
  // now. The flag starts as VARIANT_FALSE, so the answer has to come from the call.
  probe->get_ShutDown(&down);
  EXPECT_EQ(VARIANT_TRUE, down);
}

// ---------------------------------------------------------------------------
// Data elements describe datasets by catalog path.
TEST_F(GdbTest, DataElementsSplitTheirCatalogPath) {
  // The extension is what follows the last dot, so "t.old.dbf" has the base "t.old". That goes for
  // files alone: a table in a geodatabase may have a dot in its name, and "t.v2" must keep it with
  // an empty extension.
  struct Case {
    const CLSID* clsid;
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* base;
    const wchar_t* ext;
    const wchar_t* filePath;
    const wchar_t* type;
  } cases[] = {
      {&CLSID_DEShapeFile, L"/data/out/roads.shp", L"roads.shp", L"roads", L"shp", L"/data/out", L"ShapeFile"},
      {&CLSID_DEDbaseTable, L"/data/out/t.old.dbf", L"t.old.dbf", L"t.old", L"dbf", L"/data/out", L"DbaseTable"},
      {&CLSID_DEFeatureClass, L"/data/x.gdb/fds/roads", L"roads", L"roads", L"", L"/data/x.gdb/fds", L"FeatureClass"},
      {&CLSID_DETable, L"/data/x.mdb/t.v2", L"t.v2", L"t.v2", L"", L"/data/x.mdb", L"Table"},
  };
  for (const auto& c : cases) {
    CComPtr<IDataElement> de = Make<IDataElement>(*c.clsid);
    de->put_CatalogPath(CComBSTR(c.path));
    de->put_Name(CComBSTR(c.name));
    CComBSTR base, ext, filePath, type;
    de->get_BaseName(&base);
    de->get_Extension(&ext);
    de->get_FilePath(&filePath);
    de->get_Type(&type);
    EXPECT_EQ(c.base, Text(base)) << Narrow(c.path);
    EXPECT_EQ(c.ext, Text(ext)) << Narrow(c.path);
    EXPECT_EQ(c.filePath, Text(filePath)) << Narrow(c.path);
    EXPECT_EQ(c.type, Text(type)) << Narrow(c.path);
    CComPtr<IClone> copy;
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(de)->Clone(&copy));
    // Renames the copy and then looks at the original. If the two shared their state, the original
    // would now be called "other".
    CComQIPtr<IDataElement>(copy)->put_Name(CComBSTR(L"other"));
    CComBSTR kept;
    de->get_Name(&kept);
    EXPECT_EQ(c.name, Text(kept));
  }
  auto fc = Make<IDEFeatureClass>(CLSID_DEFeatureClass);
  CComPtr<IUnknown> q;
  EXPECT_EQ(S_OK, fc->QueryInterface(IID_IDETable, reinterpret_cast<void**>(&q)));
  // The pointer is emptied before its address is taken again. A feature class element must answer
  // as a table, which it extends, but not as a workspace.
  q.Release();
  EXPECT_EQ(E_NOINTERFACE, fc->QueryInterface(IID_IDEWorkspace, reinterpret_cast<void**>(&q)));
}

// Factories are found by their ProgIDs and name their own class.
TEST_F(GdbTest, FactoriesAnswerToTheirProgIDs) {
  struct Case {
    const wchar_t* progId;
    const CLSID* clsid;
    veskWorkspaceType type;
  } cases[] = {
      {L"veskDataSourcesFile.ShapefileWorkspaceFactory", &CLSID_ShapefileWorkspaceFactory, veskFileSystemWorkspace},
      {L"veskDataSourcesGDB.FileGDBWorkspaceFactory", &CLSID_FileGDBWorkspaceFactory, veskLocalDatabaseWorkspace},
      {L"veskDataSourcesGDB.AccessWorkspaceFactory", &CLSID_AccessWorkspaceFactory, veskLocalDatabaseWorkspace},
      {L"veskDataSourcesFile.TextFileWorkspaceFactory", &CLSID_TextFileWorkspaceFactory, veskFileSystemWorkspace},
      {L"veskDataSourcesGDB.InMemoryWorkspaceFactory", &CLSID_InMemoryWorkspaceFactory, veskLocalDatabaseWorkspace},
  };
  for (const auto& c : cases) {
    CLSID clsid{};
    // Goes the whole way round: ProgID to class identifier, that to a factory, and the factory's
    // own identifier text back to a CLSID. Both ends are compared with the constant.
    ASSERT_EQ(S_OK, CLSIDFromProgID(c.progId, &clsid)) << Narrow(c.progId);
    EXPECT_EQ(*c.clsid, clsid) << Narrow(c.progId);
    auto f = Make<IWorkspaceFactory>(clsid);
    veskWorkspaceType t;
    f->get_WorkspaceType(&t);
    EXPECT_EQ(c.type, t);
    CComPtr<IUID> uid;
    ASSERT_EQ(S_OK, f->GetClassID(&uid));
    // The UID gives its value as text in braces, so it has to be parsed before it can be compared
    // with a CLSID.
    CComVariant v;
    uid->get_Value(&v);
    CLSID back{};
    ASSERT_EQ(S_OK, CLSIDFromString(v.bstrVal, &back));
    EXPECT_EQ(*c.clsid, back);
  }
}

// Every class of the server is created by class identifier.
TEST_F(GdbTest, EveryClassIsCreatedByClassIdentifier) {
  const CLSID* classes[] = {&CLSID_ShapefileWorkspaceFactory,
                            &CLSID_FileGDBWorkspaceFactory,
                            &CLSID_AccessWorkspaceFactory,
                            &CLSID_TextFileWorkspaceFactory,
                            &CLSID_InMemoryWorkspaceFactory,
                            &CLSID_Fields,
                            &CLSID_Field,
                            &CLSID_GeometryDef,
                            &CLSID_RasterDef,
                            &CLSID_QueryFilter,
                            &CLSID_SpatialFilter,
                            &CLSID_FieldChecker,
                            &CLSID_XmlPropertySet,
                            &CLSID_WorkspaceName,
                            &CLSID_TableName,
                            &CLSID_FeatureClassName,
                            &CLSID_FeatureDatasetName,
                            &CLSID_DETable,
                            &CLSID_DEFeatureClass,
                            &CLSID_DEShapeFile,
                            &CLSID_DEDbaseTable,
                            &CLSID_DEFolder,
                            &CLSID_DEWorkspace,
                            &CLSID_DEFeatureDataset,
                            &CLSID_DERasterDataset,
                            &CLSID_DERasterCatalog,
                            &CLSID_DEBrowseOptions};
  for (const CLSID* c : classes) {
    // Just IUnknown is asked for, so this checks the registration and the creation and nothing
    // about the interfaces. EXPECT lets the loop go on, and one run shows each class that fails.
    CComPtr<IUnknown> u;
    EXPECT_EQ(S_OK, u.CoCreateInstance(*c));
  }
}

// ---------------------------------------------------------------------------
// Searches "FIELD = value" repeated over a field give what the store's own
// where clause gives, rows in the same order, also once the class changed.
class GdbEqualitySearches : public GdbTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    // In-memory workspaces live as long as the process: each test takes a name of its own.
    static int made = 0;
    const bool memory = *GetParam().factory == CLSID_InMemoryWorkspaceFactory;
    // The counter gives in-memory workspaces the names eq1, eq2 and so on. The other kinds need no
    // number, because their files lie in a folder that is new for each test.
    ws = NewWorkspace(*GetParam().factory, GetParam().name + (memory ? std::to_wstring(++made) : L""));
    ASSERT_TRUE(ws);
    // Assigning to this smart pointer queries the workspace for IFeatureWorkspace; it would be
    // null if the interface were missing.
    fws = ws;
    ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"stations"),
                                            MakeFields(veskGeometryPoint, {{L"ROWNO", veskFieldTypeInteger, 0},
                                                                           {L"NAME", veskFieldTypeString, 12},
                                                                           {L"CODE", veskFieldTypeInteger, 0},
                                                                           {L"R", veskFieldTypeDouble, 0},
                                                                           {L"D", veskFieldTypeDate, 0}}),
                                            nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
        << LastError();
    // Missing values are marked by numbers that no row uses as real data. For CODE and R, 0 is a
    // real value in row 8 and must be told apart from a missing one, which is why they use -99 and
    // NaN instead.
    struct Station {
      const wchar_t* name;  // null: no value
      int code;             // -99: no value
      double r;             // NaN: no value
      double date;          // 0: no value
    } rows[] = {{L"abc", 1, 1.0, 45000},     {L"ABC", 2, 1.5, 0},        {L"abc ", 1, 2.0, 45001},
                {nullptr, -99, NAN, 0},      {L"\u00c9mile", 7, 0.1, 0}, {L"\u00e9mile", 1, 1.0, 45000},
                {L"it's", 3, 0.1, 0},        {L"", 0, 0.0, 0},           {L"abc", 1, -1.0, 45000},
                {L"Abc", 12, 1.0e15, 45002}, {L" abc", -1, 3.0, 0}};
    CComPtr<IFeatureCursor> ins;
    ASSERT_EQ(S_OK, fc->Insert(VARIANT_TRUE, &ins));
    CComPtr<IFeatureBuffer> buf;
    ASSERT_EQ(S_OK, fc->CreateFeatureBuffer(&buf));
    CComVariant null;
    null.vt = VT_NULL;
    int n = 0;
    for (const auto& r : rows) {
      // The rows are numbered from 1 in the order they are inserted. The tests name rows by this
      // number and not by the store's identifier, which differs between kinds and can change in a
      // shapefile after a delete.
      buf->put_Value(FieldIndex(fc, L"ROWNO"), CComVariant(++n));
      buf->put_Value(FieldIndex(fc, L"NAME"), r.name ? CComVariant(r.name) : null);
      buf->put_Value(FieldIndex(fc, L"CODE"), r.code != -99 ? CComVariant(r.code) : null);
      // NaN is unequal to everything, itself included, so it has to be recognised with isnan and
      // not by comparison.
      buf->put_Value(FieldIndex(fc, L"R"), std::isnan(r.r) ? null : CComVariant(r.r));
      CComVariant d;
      d.vt = VT_DATE;
      d.date = r.date;
      buf->put_Value(FieldIndex(fc, L"D"), r.date != 0 ? d : null);
      buf->putref_Shape(MakePoint(n, n));
      CComVariant oid;
      ASSERT_EQ(S_OK, ins->InsertFeature(buf, &oid)) << LastError();
    }
    ASSERT_EQ(S_OK, ins->Flush()) << LastError();
  }

  // The identifier of the row numbered so.
  LONG OidOf(int rowNo) {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    // The parentheses send the clause to the store itself, so looking up a row neither uses the
    // index under test nor counts as one of its repeated searches. The answer is -1 when no such
    // row is found.
    q->put_WhereClause(CComBSTR((L"(ROWNO = " + std::to_wstring(rowNo) + L")").c_str()));
    CComPtr<IFeatureCursor> cur;
    LONG oid = -1;
    CComPtr<IFeature> f;
    if (SUCCEEDED(fc->Search(q, VARIANT_FALSE, &cur)) && cur && cur->NextFeature(&f) == S_OK) f->get_OID(&oid);
    return oid;
  }

  // The rows a where clause finds, as their ROWNO in cursor order; "fails" when the search fails.
  static std::string Found(IFeatureClass* c, const std::wstring& where) {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    q->put_WhereClause(CComBSTR(where.c_str()));
    CComPtr<IFeatureCursor> cur;
    if (FAILED(c->Search(q, VARIANT_FALSE, &cur)) || !cur) return "fails";
    std::string out;
    CComPtr<IFeature> f;
    HRESULT hr;
    while ((hr = cur->NextFeature(&f)) == S_OK) {
      // Each number is followed by a blank, so CODE = 1 gives "1 3 6 9 " on the fresh rows. The
      // expected texts in the tests end in a blank for this reason.
      out += Narrow(TextValue(f, FieldIndex(c, L"ROWNO"))) + " ";
      f.Release();
    }
    // A cursor that breaks off in the middle gives "fails" and not the rows read so far, so a
    // partial answer can't pass for a complete one.
    return FAILED(hr) ? "fails" : out;
  }

  // Each search three times (the field's index is made at the second and
  // used at the third) against the store's own answer, which a clause in
  // parentheses always takes.
  void ExpectStoreAnswers(IFeatureClass* c, const std::wstring& where, const std::string& context) {
    // Taken once and compared as a whole text, so order and duplicates count too. If the store
    // refuses a clause, the plain search must refuse it as well, since "fails" is then the
    // expected text.
    const std::string store = Found(c, L"(" + where + L")");
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(store, Found(c, where)) << context << ": " << Narrow(where) << ", search " << i;
  }

  CComPtr<IWorkspace> ws;
  CComQIPtr<IFeatureWorkspace> fws;
  CComPtr<IFeatureClass> fc;
};

TEST_P(GdbEqualitySearches, GiveTheStoresAnswerInItsOrder) {
  const wchar_t* cases[] = {
      L"NAME = 'abc'",         // duplicates, in the order of the rows
      L"\"NAME\" = 'ABC'",     // case, as the store compares texts
      L"name = 'abc'",         // the field's name in another case
      L"\"name\" = 'aBc'",     //
      L"NAME = 'abc '",        // trailing blanks, which dBASE pads with
      L"NAME = ' abc'",        // a leading one
      L"NAME = '\u00c9mile'",  // case beyond ASCII
      L"NAME = '\u00e9mile'",  //
      L"NAME = 'it''s'",       // a quote doubled
      L"NAME = ''",            // the empty text, which dBASE reads as no value
      L"NAME = 'nothing'",     //
      L"NAME = 1",             // a number against a text
      L"CODE = 1",             //
      L"CODE = 1.0",           // 1 against 1.0
      L"CODE = 1.5",           //
      L"CODE = '1'",           // a text against a number
      L"CODE = -1",            //
      L"CODE = 0",             // 0, never a missing value
      L"CODE=12",              //
      L"R = 1",                //
      L"R = 1.0",              //
      L"R = 0.1",              //
      L"R = 1e15",             //
      L"R = -1",               //
      L"R = 0",                //
      L"ROWNO = 3",            //
      L"OBJECTID = 3",         // the identifier, whatever the store calls it
      L"D = #2023-03-15#",     // dates
      L"NAME = 'abc' AND CODE = 1",
      L"NAME IS NULL",
      L"NAME = NULL",
  };
  // The cases run over one class object on purpose: searches on one field follow searches on
  // another, and different spellings of one field meet the index made for the earlier ones.
  for (const wchar_t* w : cases) ExpectStoreAnswers(fc, w, "first class object");
  // A second object of the class keeps its own index and sees the same rows.
  CComPtr<IFeatureClass> other;
  ASSERT_EQ(S_OK, fws->OpenFeatureClass(CComBSTR(L"stations"), &other)) << LastError();
  for (const wchar_t* w : {L"NAME = 'abc'", L"CODE = 1"}) ExpectStoreAnswers(other, w, "second class object");
  // Duplicates come in the order of the rows: the first is the first row holding the value.
  for (const wchar_t* w : {L"NAME = 'abc'", L"CODE = 1", L"R = 1"}) {
    // Splits the text back into numbers to check the order by itself. This doesn't rely on the
    // store: each of the three values is first held by row 1 and again by a later row.
    std::istringstream found(Found(fc, w));
    std::vector<int> rows{std::istream_iterator<int>(found), std::istream_iterator<int>()};
    EXPECT_GE(rows.size(), 2u) << Narrow(w);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << Narrow(w);
    EXPECT_EQ(1, rows.empty() ? 0 : rows.front()) << Narrow(w);
  }
}

// An id a tool read from a whole-number field and wrote back as a text
// literal finds the rows the store finds, and a search ordered by other
// fields gives them in the store's order, ties in the order of the rows.
TEST_P(GdbEqualitySearches, TextsOfNumbersAndOrderedSearchesGiveTheStoresAnswer) {
  // The column holds whole numbers, but the literals are texts. Forms such as '01', '1.0', ' 1'
  // and '1e0' may or may not equal 1 in a store; what matters is that the indexed search decides
  // as that store does.
  const wchar_t* texts[] = {L"CODE = '1'",   L"CODE = '12'", L"CODE = '-1'",  L"CODE = '0'",  L"CODE = '01'",
                            L"CODE = '1.0'", L"CODE = ' 1'", L"CODE = '1e0'", L"CODE = '-0'", L"CODE = ''",
                            L"CODE = 'x'",   L"ROWNO = '3'", L"R = '1'"};
  for (const wchar_t* w : texts) ExpectStoreAnswers(fc, w, "a text against a whole number");
  // These orders include ties, a descending order, two keys, a sort by a text field and a value
  // held by a single row.
  struct Case {
    const wchar_t* where;
    const wchar_t* order;
  } ordered[] = {{L"CODE = 1", L"R"},          {L"CODE = 1", L"R DESC"},     {L"CODE = '1'", L"D, R"},
                 {L"NAME = 'abc'", L"CODE"},   {L"NAME = 'abc'", L"R DESC"}, {L"R = 1", L"NAME"},
                 {L"CODE = 1", L"ROWNO DESC"}, {L"CODE = 7", L"R"},          {L"CODE = 1", L"D"}};
  for (const Case& c : ordered) {
    const std::wstring tail = std::wstring(L" ORDER BY ") + c.order;
    // The store's own answer: a clause in parentheses.
    const std::string store = Found(fc, L"(" + std::wstring(c.where) + L")" + tail);
    // Makes sure the store accepted the ordered search. Without this, two failing searches would
    // compare as equal and the case would test nothing.
    EXPECT_NE("fails", store) << Narrow(c.where + tail);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(store, Found(fc, c.where + tail)) << Narrow(c.where + tail) << ", search " << i;
  }
  // Not merely the rows in their own order: R orders the rows of CODE 1 otherwise.
  EXPECT_EQ("9 1 6 3 ", Found(fc, L"CODE = 1 ORDER BY R"));
}

TEST_P(GdbEqualitySearches, SeeEveryChangeToTheClass) {
  // Repeats the search until the index is in use, so that the changes below meet one that already
  // exists. The second object gets the same treatment, as it keeps its own.
  for (int i = 0; i < 3; ++i) Found(fc, L"CODE = 1");
  const std::string before = Found(fc, L"CODE = 1");
  // Each change through either object of the class shows in the next search of both.
  CComPtr<IFeatureClass> other;
  ASSERT_EQ(S_OK, fws->OpenFeatureClass(CComBSTR(L"stations"), &other)) << LastError();
  for (int i = 0; i < 3; ++i) Found(other, L"CODE = 1");
  const LONG code = FieldIndex(fc, L"CODE");
  CComPtr<IFeature> f;
  // The identifier is looked up by row number just before each use, because a shapefile numbers
  // its rows anew after a delete and an identifier saved earlier could name another row.
  ASSERT_EQ(S_OK, fc->GetFeature(OidOf(2), &f)) << LastError();
  f->put_Value(code, CComVariant(1));
  ASSERT_EQ(S_OK, f->Store()) << LastError();
  f.Release();
  // Row 2 had CODE 2 and now has 1, so the answer must have changed. The comparison with the store
  // alone would not show that the change took place.
  EXPECT_NE(before, Found(fc, L"CODE = 1"));
  ExpectStoreAnswers(fc, L"CODE = 1", "stored through this object");
  ExpectStoreAnswers(other, L"CODE = 1", "stored through another object");
  ASSERT_EQ(S_OK, other->GetFeature(OidOf(1), &f)) << LastError();
  ASSERT_EQ(S_OK, f->Delete()) << LastError();
  f.Release();
  ExpectStoreAnswers(fc, L"CODE = 1", "deleted through another object");
  {
    CComPtr<IFeatureCursor> ins;
    ASSERT_EQ(S_OK, other->Insert(VARIANT_TRUE, &ins));
    CComPtr<IFeatureBuffer> buf;
    ASSERT_EQ(S_OK, other->CreateFeatureBuffer(&buf));
    // Just ROWNO, CODE and the shape are set; the other fields of the new row are left without a
    // value. Row 99 can be recognised at once in a list whose other numbers end at 11.
    buf->put_Value(FieldIndex(other, L"ROWNO"), CComVariant(99));
    buf->put_Value(code, CComVariant(1));
    buf->putref_Shape(MakePoint(9, 9));
    CComVariant oid;
    ASSERT_EQ(S_OK, ins->InsertFeature(buf, &oid)) << LastError();
    ASSERT_EQ(S_OK, ins->Flush()) << LastError();
  }
  const std::string after = Found(fc, L"CODE = 1");
  // Checks the last three characters: the new row has to come at the end, after the older rows
  // with the same value.
  EXPECT_EQ("99 ", after.substr(after.size() - 3)) << after;
  ExpectStoreAnswers(fc, L"CODE = 1", "inserted through another object");
  CComQIPtr<ITable> table(other);
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"CODE = 1"));
  ASSERT_EQ(S_OK, table->DeleteSearchedRows(q)) << LastError();
  // An empty text means that the search worked and found nothing, which Found keeps apart from
  // "fails".
  EXPECT_EQ("", Found(fc, L"CODE = 1"));
  ExpectStoreAnswers(fc, L"CODE = 1", "deleted by a search");
}

// Another program's commit to a GeoPackage shows in the next search and in
// the rows a cursor reaches after it: which rows hold a value, and what a
// row holds.
TEST_P(GdbEqualitySearches, SeeAnotherProgramsCommitsToAGeoPackage) {
  if (*GetParam().factory != CLSID_AccessWorkspaceFactory) GTEST_SKIP() << "GDAL's SQL writes a GeoPackage here";
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string gpkg = m_dir.path + "/" + GetParam().file;
  // Runs one SQL statement through ogrinfo in a separate process while this test has the workspace
  // open, so the store's own notices of change can't help the index. A failing statement is
  // recorded as a test failure.
  auto another = [&](const std::string& sql) {
    const ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-q", gpkg, "-sql", sql});
    EXPECT_EQ(0, r.status) << r.err;
  };
  // Row 7 is the one row with CODE 3 at the start. Three searches bring the index into use before
  // the other program writes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ("7 ", Found(fc, L"CODE = 3"));
  another("UPDATE stations SET CODE = 3 WHERE ROWNO = 5");
  EXPECT_EQ("5 7 ", Found(fc, L"CODE = 3"));
  ExpectStoreAnswers(fc, L"CODE = 3", "after another program's commit");
  // A row found before the commit is read as the commit left it.
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"CODE = 3"));
  CComPtr<IFeatureCursor> cur;
  // The search is made before the other commit and its first row is read after it. Row 5 must come
  // with its new name, followed by the unchanged "it's" of row 7.
  ASSERT_EQ(S_OK, fc->Search(q, VARIANT_FALSE, &cur)) << LastError();
  another("UPDATE stations SET NAME = 'renamed' WHERE ROWNO = 5");
  std::wstring names;
  for (CComPtr<IFeature> f; cur->NextFeature(&f) == S_OK; f.Release())
    names += TextValue(f, FieldIndex(fc, L"NAME")) + L";";
  EXPECT_EQ(L"renamed;it's;", names);
  // The index is checked against the file once a search's first row is
  // read: a commit in between shows in the rows found, whether it adds a row
  // or changes one in place.
  const struct {
    const char* sql;
    const char* found;
  } commits[] = {{"UPDATE stations SET CODE = 3 WHERE ROWNO = 1", "1 5 7 "},
                 {"UPDATE stations SET CODE = 3, NAME = 'moved' WHERE ROWNO = 5", "5 7 "},
                 {"UPDATE stations SET CODE = 4 WHERE ROWNO = 5", "7 "}};
  for (const auto& commit : commits) {
    for (int i = 0; i < 3; ++i) Found(fc, L"CODE = 3");  // the index made again
    CComPtr<IFeatureCursor> c;
    ASSERT_EQ(S_OK, fc->Search(q, VARIANT_FALSE, &c)) << LastError();
    another(commit.sql);
    std::string rows;
    for (CComPtr<IFeature> f; c->NextFeature(&f) == S_OK; f.Release())
      rows += Narrow(TextValue(f, FieldIndex(fc, L"ROWNO"))) + " ";
    EXPECT_EQ(commit.found, rows) << commit.sql;
    ExpectStoreAnswers(fc, L"CODE = 3", commit.sql);
    // Puts row 1 back to another code so the next pass starts from rows 5 and 7 again. It is a
    // commit of its own, which is why the index is made anew at the top of the loop.
    another("UPDATE stations SET CODE = 0 WHERE ROWNO = 1");
  }
}

// Inside a transaction of the workspace the index is not checked against the
// file (no other program can commit while it reads), but a commit made
// between two transactions shows in the next one, whether a search or
// another read starts reading in it.
TEST_P(GdbEqualitySearches, SeeAnotherProgramsCommitsBetweenTransactions) {
  if (*GetParam().factory != CLSID_AccessWorkspaceFactory) GTEST_SKIP() << "GDAL's SQL writes a GeoPackage here";
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string gpkg = m_dir.path + "/" + GetParam().file;
  auto another = [&](const std::string& sql) {
    const ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-q", gpkg, "-sql", sql});
    EXPECT_EQ(0, r.status) << r.err;
  };
  CComQIPtr<ITransactions> tx(ws);
  ASSERT_TRUE(tx);
  // The steps build on each other: CODE 3 is held by row 7, then by 5 and 7, then by 1, 5 and 7,
  // and at last by 1 and 7, as nothing is put back in between.
  const struct {
    const char* sql;
    const char* found;
    bool readFirst;  // a row read in the new transaction before the search
  } steps[] = {{"UPDATE stations SET CODE = 3 WHERE ROWNO = 5", "5 7 ", false},
               {"UPDATE stations SET CODE = 3 WHERE ROWNO = 1", "1 5 7 ", true},
               {"UPDATE stations SET CODE = 4 WHERE ROWNO = 5", "1 7 ", true}};
  ASSERT_EQ(S_OK, tx->StartTransaction()) << LastError();
  for (int i = 0; i < 3; ++i) EXPECT_EQ("7 ", Found(fc, L"CODE = 3"));
  for (const auto& step : steps) {
    // The transaction is closed before the other program writes and a new one is started after it,
    // so the commit falls exactly between the two.
    ASSERT_EQ(S_OK, tx->CommitTransaction()) << LastError();
    another(step.sql);
    ASSERT_EQ(S_OK, tx->StartTransaction()) << LastError();
    // Reads a row before the search, so the first read of the new transaction isn't the indexed
    // search itself. The outside commit must be noticed in this order as well.
    if (step.readFirst) {
      CComPtr<IFeature> f;
      ASSERT_EQ(S_OK, fc->GetFeature(OidOf(2), &f)) << LastError();
    }
    // Two searches, because the first may be answered while the outdated index is being replaced
    // and the second from the new one; both must give the new rows.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(step.found, Found(fc, L"CODE = 3")) << step.sql << ", search " << i + 1;
    ExpectStoreAnswers(fc, L"CODE = 3", step.sql);
  }
  ASSERT_EQ(S_OK, tx->CommitTransaction()) << LastError();
}

// An ordered search hands out each row as it is when the cursor reaches it:
// a row changed or deleted after the search, through any object of the
// class, shows so.
TEST_P(GdbEqualitySearches, AnOrderedSearchGivesRowsAsTheyAreWhenReached) {
  const std::wstring where = L"CODE = 1 ORDER BY R";
  for (int i = 0; i < 3; ++i) EXPECT_EQ("9 1 6 3 ", Found(fc, where));
  CComPtr<IFeatureClass> other;
  ASSERT_EQ(S_OK, fws->OpenFeatureClass(CComBSTR(L"stations"), &other)) << LastError();
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(where.c_str()));
  CComPtr<IFeatureCursor> cur;
  ASSERT_EQ(S_OK, fc->Search(q, VARIANT_FALSE, &cur)) << LastError();
  CComPtr<IFeature> f;
  // The cursor now stands on row 9, with 1, 6 and 3 still to come. The changes below are made to
  // rows it has not reached.
  ASSERT_EQ(S_OK, cur->NextFeature(&f)) << LastError();
  EXPECT_EQ(L"9", TextValue(f, FieldIndex(fc, L"ROWNO")));
  f.Release();
  // Row 6 gets another name, and row 1 goes (a shapefile numbers its rows
  // anew at a delete, which leaves a search's ids naming other rows).
  ASSERT_EQ(S_OK, other->GetFeature(OidOf(6), &f)) << LastError();
  // NAME is neither in the condition nor in the order, so row 6 keeps its place and just its
  // contents change.
  f->put_Value(FieldIndex(other, L"NAME"), CComVariant(L"renamed"));
  ASSERT_EQ(S_OK, f->Store()) << LastError();
  f.Release();
  const bool deletes = *GetParam().factory != CLSID_ShapefileWorkspaceFactory;
  if (deletes) {
    ASSERT_EQ(S_OK, other->GetFeature(OidOf(1), &f)) << LastError();
    ASSERT_EQ(S_OK, f->Delete()) << LastError();
    f.Release();
  }
  std::string rest, renamed;
  while (cur->NextFeature(&f) == S_OK) {
    const std::string row = Narrow(TextValue(f, FieldIndex(fc, L"ROWNO")));
    rest += row + " ";
    // The name is taken from the row as the cursor hands it out, which shows whether its values
    // were read now or already when the search was made.
    if (row == "6") renamed = Narrow(TextValue(f, FieldIndex(fc, L"NAME")));
    f.Release();
  }
  // With the delete, row 1 drops out and 6 and 3 remain. For a shapefile nothing was deleted, so
  // the three remaining rows come in their order by R.
  EXPECT_EQ(deletes ? "6 3 " : "1 6 3 ", rest);
  EXPECT_EQ("renamed", renamed);
}

// The in-memory kind has no file, and the two tests in which another program writes skip each kind
// but the personal geodatabase.
INSTANTIATE_TEST_SUITE_P(Kinds, GdbEqualitySearches,
                         ::testing::Values(KindCase{"Shapefile", &CLSID_ShapefileWorkspaceFactory, L"eq", "eq"},
                                           KindCase{"FileGDB", &CLSID_FileGDBWorkspaceFactory, L"eq.gdb", "eq.gdb"},
                                           KindCase{"Personal", &CLSID_AccessWorkspaceFactory, L"eq.mdb", "eq.mdb"},
                                           KindCase{"InMemory", &CLSID_InMemoryWorkspaceFactory, L"eq", ""}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
