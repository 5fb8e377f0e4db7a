// Enterprise workspaces on PostgreSQL/PostGIS: connection properties and
// passwords, owner-qualified names, transactions of edit sessions, the
// precision refusals, and managed raster catalogs. The suite runs its own
// cluster: initdb and pg_ctl as the unprivileged "postgres" user in a
// temporary folder, listening on a Unix socket there only; psql, ogr2ogr and
// gdalinfo read back what the workspace wrote.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>

#include "fixtures.h"
#include "pgcluster.h"
#include "test_helpers.h"
#include "oxtest.h"

namespace fs = std::filesystem;
using namespace ox::fixtures;

namespace {

// Built at the first call and shared by the fixture and the test bodies, so they all speak to the
// same server.
PgCluster& TheCluster() {
  static PgCluster c;
  return c;
}

// One cluster serves the whole suite, so what a test leaves in the database "gis" is still there
// for the next. The tests therefore use table names of their own, and none may count on another's
// tables: one of them drops the owner's schema with everything in it.
class PostgresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The servers must be registered before any CoCreateInstance in the tests can find its class.
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
    TheCluster().Start();
  }
  static void TearDownTestSuite() { TheCluster().Stop(); }
  void SetUp() override {
    const PgCluster& c = TheCluster();
    // A cluster that didn't start is reported by each test with its cause. A fatal failure here
    // also keeps the test body from running, so nothing tries to connect to a server that isn't
    // there.
    if (!c.error.empty()) FAIL() << c.error;
  }

  // Without the password in the properties, the connection has to take it from the password file.
  static CComPtr<IPropertySet> Props(const std::map<std::string, std::string>& extra, bool withPassword = true) {
    return TheCluster().Props(extra, withPassword);
  }
  // A failure to create the factory is returned like a failure to open, so a caller sees one
  // HRESULT for both steps.
  static HRESULT Open(IPropertySet* ps, IWorkspace** ws) {
    CComPtr<IWorkspaceFactory> f;
    HRESULT hr = f.CoCreateInstance(CLSID_PostgresWorkspaceFactory);
    if (FAILED(hr)) return hr;
    return f->Open(ps, nullptr, ws);
  }

  // The precision flag is the part the tests vary: the same coordinate system is made as high or
  // low precision, and a workspace with REQUIRED_PRECISION accepts or refuses a feature class by
  // it.
  static CComPtr<ISpatialReference> Wgs84(bool high = true) {
    CComPtr<ISpatialReferenceFactory> f;
    f.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
    CComPtr<ISpatialReference> sr;
    f->CreateSpatialReference(4326, &sr);
    CComQIPtr<IControlPrecision2>(sr)->put_IsHighPrecision(high ? VARIANT_TRUE : VARIANT_FALSE);
    sr->SetDomain(-10000.0, 11474.83645, -10000.0, 11474.83645);
    return sr;
  }
  static void Add(IFieldsEdit* fe, const char* name, veskFieldType type, LONG length = 0) {
    CComPtr<IFieldEdit> f;
    f.CoCreateInstance(CLSID_Field);
    f->put_Name(Bstr(name));
    f->put_Type(type);
    // A length of 0 means none is set, which leaves the field type's default in place.
    if (length) f->put_Length(length);
    fe->AddField(CComQIPtr<IField>(f));
  }
  // The spatial reference travels inside the geometry definition, and that inside the field, so
  // the definition is filled first and then attached. The grid count comes before the size of grid
  // 0, which needs the grid to exist.
  static void AddShape(IFieldsEdit* fe, bool high) {
    CComPtr<IFieldEdit> shape;
    shape.CoCreateInstance(CLSID_Field);
    shape->put_Name(Bstr("SHAPE"));
    shape->put_Type(veskFieldTypeGeometry);
    CComPtr<IGeometryDefEdit> gd;
    gd.CoCreateInstance(CLSID_GeometryDef);
    gd->put_GeometryType(veskGeometryPolygon);
    gd->put_AvgNumPoints(4);
    gd->put_GridCount(1);
    gd->put_GridSize(0, 1000.0);
    gd->putref_SpatialReference(Wgs84(high));
    shape->putref_GeometryDef(CComQIPtr<IGeometryDef>(gd));
    fe->AddField(CComQIPtr<IField>(shape));
  }
};

// The password is given when the file is made and must not be written to it. The file is then used
// to open the database, which shows that it is still complete enough without the password.
TEST_F(PostgresTest, ConnectionFilesNameTheDatabaseButNeverHoldAPassword) {
  TempDir dir{"pgconn"};
  CComPtr<IWorkspaceFactory> f;
  ASSERT_EQ(S_OK, f.CoCreateInstance(CLSID_PostgresWorkspaceFactory));
  CComPtr<IWorkspaceName> name;
  ASSERT_EQ(S_OK, f->Create(Bstr(dir.path), Bstr("gis.conn"), Props({}), nullptr, &name)) << LastError();
  const std::string file = dir.path + "/gis.conn";
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("DATABASE=gis"), std::string::npos) << text;
  EXPECT_EQ(text.find(TheCluster().password), std::string::npos) << "the password comes from the password file";

  // The file, and the name made for it, open the database.
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, f->OpenFromFile(Bstr(file), nullptr, &ws)) << LastError();
  veskWorkspaceType t;
  ws->get_Type(&t);
  EXPECT_EQ(t, veskRemoteDatabaseWorkspace);
  CComPtr<IUnknown> opened;
  // The name object returned by Create is a second way in: it must open the workspace by itself,
  // with no file path given again.
  ASSERT_EQ(S_OK, CComQIPtr<IName>(name)->Open(&opened)) << LastError();
  EXPECT_TRUE(CComQIPtr<IWorkspace>(opened));
  CComPtr<IPropertySet> props;
  ASSERT_EQ(S_OK, f->ReadConnectionPropertiesFromFile(Bstr(file), &props));
  CComVariant db;
  props->GetProperty(Bstr("DATABASE"), &db);
  EXPECT_EQ("gis", Narrow(db.bstrVal));
  VARIANT_BOOL is = VARIANT_FALSE;
  f->IsWorkspace(Bstr(file), &is);
  EXPECT_EQ(VARIANT_TRUE, is);

  // One faulty file: its content, the result expected from opening it, and a piece of text the
  // error message must contain.
  struct Case {
    const char* name;
    std::string content;
    HRESULT hr;
    const char* says;
  };
  // Two kinds of refusal are kept apart. A line that may not be there is an invalid argument,
  // named by its number or key. A file with only comments has no faulty line but describes no
  // database, so it is not a workspace.
  const Case cases[] = {
      {"a password line", "DATABASE=gis\nPASSWORD=not-the-Secret-42\n", E_INVALIDARG, "line 2"},
      {"an unknown key", "DATABASE=gis\nCOLOUR=red\n", E_INVALIDARG, "COLOUR"},
      {"nothing in it", "# only a comment\n\n", VESK_E_GDB_NOT_A_WORKSPACE, "no connection properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = dir.path + "/bad.conn";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the factory reads it. Each round replaces the content of the one before.
    std::ofstream(bad) << c.content;
    CComPtr<IWorkspace> none;
    EXPECT_EQ(c.hr, f->OpenFromFile(Bstr(bad), nullptr, &none));
    const std::string err = LastError();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // The password line is refused by its number alone. Quoting the line in the message would
    // carry the password into logs.
    EXPECT_EQ(err.find("not-the-Secret-42"), std::string::npos) << err;
    f->IsWorkspace(Bstr(bad), &is);
    EXPECT_EQ(VARIANT_FALSE, is);
  }
  CComPtr<IWorkspace> none;
  EXPECT_EQ(VESK_E_GDB_NOT_A_WORKSPACE, f->OpenFromFile(Bstr(dir.path + "/missing.conn"), nullptr, &none));
  CComPtr<IWorkspaceName> again;
  // Create refuses a name that is already taken, here the file made at the start of the test. The
  // next check refuses a name that would lead out of the given folder.
  EXPECT_EQ(E_FAIL, f->Create(Bstr(dir.path), Bstr("gis.conn"), Props({}), nullptr, &again));
  EXPECT_EQ(E_INVALIDARG, f->Create(Bstr(dir.path), Bstr("../up.conn"), Props({}), nullptr, &again));
}

// Any existing file that is no GeoPackage is read as a connection file, so it
// is read only when it is a regular file of a few short lines: a folder, a
// pipe, a device and a large file are refused at once naming the file; a line
// too long or holding a NUL byte is refused with its number (the message
// whole); a leading byte-order mark is skipped. No server is needed.
TEST(ConnectionFiles, AreReadWithinTheirBoundsOrRefusedByName) {
  // This is a plain TEST without the fixture, so the registration done for the PostgresTest suite
  // can't be relied on and is repeated here.
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  TempDir dir{"pgconnfiles"};
  CComPtr<IWorkspaceFactory> f;
  ASSERT_EQ(S_OK, f.CoCreateInstance(CLSID_PostgresWorkspaceFactory));
  fs::create_directory(dir.path + "/folder.conn");
  // Reading either of the next two would hang the test instead of failing it: a pipe without a
  // writer blocks when it is opened, and /dev/zero never ends. They have to be refused by their
  // kind, before any read.
  ASSERT_EQ(0, mkfifo((dir.path + "/pipe.conn").c_str(), 0600));
  fs::create_symlink("/dev/zero", dir.path + "/zero.conn");
  {
    // A megabyte with no line break, written a block at a time.
    std::ofstream big(dir.path + "/big.conn", std::ios::binary);
    // 256 blocks of 4096 bytes make 1048576 bytes, sixteen times the limit of 65536.
    const std::string block(4096, 'D');
    for (int i = 0; i < 256; ++i) big << block;
  }
  struct Case {
    const char* name;
    std::string content;  // written to NAME unless the file was made above
    HRESULT hr;
    std::string says;
  };
  // The byte-order mark is a separate literal because "\xBF" followed directly by "DA" would be
  // read as one longer hex escape. The NUL and binary rows give their lengths, 26 and 16, as a
  // string built from a bare literal would end at the first NUL. The long line is a comment and is
  // refused all the same: the limit applies before a line's meaning is looked at.
  const Case cases[] = {
      {"bom.conn",
       "\xEF\xBB\xBF"
       "DATABASE=gis\r\nUSER=tester\r\n",
       S_OK, ""},
      {"nul.conn", std::string("DATABASE=gis\nUSER=te\0ster\n", 26), E_INVALIDARG,
       "', line 2: the line holds a NUL byte"},
      {"long.conn", "DATABASE=gis\n# " + std::string(5000, 'x') + "\n", E_INVALIDARG,
       "', line 2: the line is longer than 4096 bytes"},
      {"binary.conn", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), E_INVALIDARG, "', line 1: '"},
      {"folder.conn", "", VESK_E_GDB_NOT_A_WORKSPACE, "' cannot be read: it is a folder"},
      {"pipe.conn", "", VESK_E_GDB_NOT_A_WORKSPACE,
       "' cannot be read: it is not a regular file (a pipe, a device or a socket)"},
      {"zero.conn", "", VESK_E_GDB_NOT_A_WORKSPACE,
       "' cannot be read: it is not a regular file (a pipe, a device or a socket)"},
      {"big.conn", "", VESK_E_GDB_NOT_A_WORKSPACE, "' cannot be read: it holds more than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/" + c.name;
    // Rows with empty content name something made above. Writing to them would be wrong, and
    // opening the pipe for writing would block as there is no reader.
    if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;
    CComPtr<IPropertySet> props;
    EXPECT_EQ(c.hr, f->ReadConnectionPropertiesFromFile(Bstr(path), &props));
    const std::string err = LastError();
    if (c.hr == S_OK) {
      CComVariant db;
      ASSERT_TRUE(props);
      props->GetProperty(Bstr("DATABASE"), &db);
      EXPECT_EQ("gis", Narrow(db.bstrVal));
    } else {
      EXPECT_NE(std::string::npos, err.find("Connection file '" + path + c.says)) << err;
    }
    VARIANT_BOOL is = VARIANT_FALSE;
    f->IsWorkspace(Bstr(path), &is);
    // IsWorkspace must agree with the reader: true for the file with the byte-order mark, false
    // for each refused one.
    EXPECT_EQ(c.hr == S_OK, is == VARIANT_TRUE);
  }
  // The wait for a server is a whole number of seconds the file may set.
  for (const char* wait : {"1", "-3", "ten", "3601", "99999"}) {
    SCOPED_TRACE(wait);
    const std::string path = dir.path + "/wait.conn";
    // The values 1 and 3601 lie just outside the permitted 2 to 3600. SERVER names a folder where
    // no server listens, so E_INVALIDARG shows that the value was refused as such and not lost
    // behind a failed connection.
    std::ofstream(path) << "SERVER=" << dir.path << "\nDATABASE=gis\nCONNECT_TIMEOUT=" << wait << "\n";
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(E_INVALIDARG, f->OpenFromFile(Bstr(path), nullptr, &ws));
    const std::string err = LastError();
    EXPECT_NE(std::string::npos,
              err.find(std::string("CONNECT_TIMEOUT is a number of seconds from 2 to 3600, not '") + wait + "'"))
        << err;
  }
}

TEST_F(PostgresTest, ConnectsWithAPasswordOrThePasswordFileAndNeverShowsIt) {
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  veskWorkspaceType t;
  ws->get_Type(&t);
  EXPECT_EQ(t, veskRemoteDatabaseWorkspace);
  CComBSTR path;
  ws->get_PathName(&path);
  // The path name is a text that programs show to users, so the password given in the properties
  // must not appear in it.
  EXPECT_EQ(Narrow(path).find(TheCluster().password), std::string::npos);
  CComPtr<IWorkspace> fromFile;
  EXPECT_EQ(S_OK, Open(Props({}, false), &fromFile)) << LastError();

  struct Case {
    std::string name;
    std::map<std::string, std::string> props;
    HRESULT hr;
    std::string says;
  } cases[] = {
      {"wrong password", {{"PASSWORD", "not-the-Secret-42"}, {"USER", "tester"}}, VESK_E_GDB_NOT_A_WORKSPACE, "gis"},
      {"no database", {{"DATABASE", ""}}, E_INVALIDARG, "DATABASE"},
      {"no server there", {{"SERVER", TheCluster().dir + "/none"}}, VESK_E_GDB_NOT_A_WORKSPACE, "gis"},
      {"bad precision", {{"REQUIRED_PRECISION", "MEDIUM"}}, E_INVALIDARG, "MEDIUM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IPropertySet> ps = Props(c.props);
    // The row gives DATABASE an empty value; removing the property goes further and tests that it
    // is absent altogether.
    if (c.name == "no database") ps->RemoveProperty(Bstr("DATABASE"));
    CComPtr<IWorkspace> bad;
    EXPECT_EQ(c.hr, Open(ps, &bad));
    std::string err = LastError();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // Both passwords are looked for, the wrong one a caller typed and the cluster's real one, as
    // an error message may repeat neither.
    EXPECT_EQ(err.find("not-the-Secret-42"), std::string::npos) << err;
    EXPECT_EQ(err.find(TheCluster().password), std::string::npos);
  }
}

// Counts are read through psql, a session of its own, so they show what has been committed and not
// what the workspace itself can see.
TEST_F(PostgresTest, TablesAreOwnerQualifiedAndEditSessionsAreTransactions) {
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFieldsEdit> fe;
  fe.CoCreateInstance(CLSID_Fields);
  Add(fe, "OID", veskFieldTypeOID);
  Add(fe, "PRODUCT", veskFieldTypeString, 25);
  Add(fe, "SCALE", veskFieldTypeInteger, 4);
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK, fws->CreateTable(Bstr("Charts_uids"), CComQIPtr<IFields>(fe), nullptr, nullptr, Bstr(""), &t))
      << LastError();
  CComBSTR name;
  CComQIPtr<IDataset>(t)->get_Name(&name);
  EXPECT_EQ(Narrow(name), "tester.Charts_uids");
  // The escaped quotes reach the shell as \" and psql as plain quotes. The name needs them:
  // PostgreSQL folds an unquoted Charts_uids to charts_uids, which is another table.
  EXPECT_EQ(TheCluster().Psql("gis", "SELECT count(*) FROM tester.\\\"Charts_uids\\\""), "0\n");
  // A table opens with or without its owner and in any case, although the database keeps the name
  // exactly as it was given.
  for (const char* n : {"Charts_uids", "tester.Charts_uids", "TESTER.charts_uids"}) {
    CComPtr<ITable> again;
    EXPECT_EQ(S_OK, fws->OpenTable(Bstr(n), &again)) << n << ": " << LastError();
  }

  CComQIPtr<IWorkspaceEdit> edit(ws);
  LONG iProduct = -1;
  t->FindField(Bstr("PRODUCT"), &iProduct);
  // The discarded round must come first. It leaves the table empty, so the second round can again
  // expect 0 before its end and 1 after it; the other way round, the saved row would upset both
  // counts.
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "discarded");
    ASSERT_EQ(S_OK, edit->StartEditing(VARIANT_TRUE)) << LastError();
    ASSERT_EQ(S_OK, edit->StartEditOperation());
    CComPtr<IRow> row;
    ASSERT_EQ(S_OK, t->CreateRow(&row)) << LastError();
    row->put_Value(iProduct, CComVariant(L"CADRG$ONC"));
    ASSERT_EQ(S_OK, row->Store()) << LastError();
    // Not seen from outside before the session ends.
    EXPECT_EQ(TheCluster().Psql("gis", "SELECT count(*) FROM tester.\\\"Charts_uids\\\""), "0\n");
    // Ending the operation commits nothing yet. The session's end decides, and its argument says
    // whether the row is kept.
    ASSERT_EQ(S_OK, edit->StopEditOperation());
    ASSERT_EQ(S_OK, edit->StopEditing(save ? VARIANT_TRUE : VARIANT_FALSE)) << LastError();
    EXPECT_EQ(TheCluster().Psql("gis", "SELECT count(*) FROM tester.\\\"Charts_uids\\\""), save ? "1\n" : "0\n");
  }
}

// An open makes the owner's schema where the database has none, and the
// owner's new tables go there; where the schema is there, an open takes one
// connection (the server's own count of sessions), not one more to settle.
TEST_F(PostgresTest, AnOpenMakesTheOwnersSchemaOnceAndConnectsOnceWhereItIsThere) {
  const PgCluster& c = TheCluster();
  // CASCADE removes the tables that earlier tests made in this schema, and the check after it
  // confirms that the open below really starts without one.
  c.Psql("gis", "DROP SCHEMA IF EXISTS tester CASCADE");
  ASSERT_EQ("0\n", c.Psql("gis", "SELECT count(*) FROM pg_namespace WHERE nspname = 'tester'"));
  {
    // The inner block releases the workspace at its end. A connection still open would keep the
    // count of sessions below from settling.
    CComPtr<IWorkspace> ws;
    ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
    CComPtr<IFieldsEdit> fe;
    fe.CoCreateInstance(CLSID_Fields);
    Add(fe, "OID", veskFieldTypeOID);
    Add(fe, "NAME", veskFieldTypeString, 20);
    CComPtr<ITable> t;
    ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->CreateTable(Bstr("Harbours"), CComQIPtr<IFields>(fe), nullptr,
                                                                  nullptr, Bstr(""), &t))
        << LastError();
  }
  EXPECT_EQ("tester\n", c.Psql("gis",
                               "SELECT table_schema FROM information_schema.tables WHERE table_name = "
                               "'Harbours'"));
  // Sessions of "gis" the server counted, asked from another database once
  // every session of "gis" has ended and the count has stayed a moment.
  auto sessions = [&c] {
    std::string last;
    for (int i = 0; i < 100; ++i) {
      // The query runs in the database "postgres" so that it doesn't add to the sessions of "gis"
      // it is counting. It gives two numbers in one line, the sessions open now and the total so
      // far, such as "0 17".
      const std::string now = c.Psql("postgres",
                                     "SELECT (SELECT count(*) FROM pg_stat_activity WHERE datname = 'gis') || ' ' || "
                                     "(SELECT sessions FROM pg_stat_database WHERE datname = 'gis')");
      // The server brings its statistics up to date with some delay, so an answer counts only when
      // it equals the previous one and no session is open. From "0 17" the number is read at
      // offset 2, giving 17. With 100 tries 0.2 s apart, the waiting lasts at least 20 s before it
      // is given up.
      if (now == last && now.rfind("0 ", 0) == 0) return std::atol(now.c_str() + 2);
      last = now;
      ::usleep(200000);
    }
    ADD_FAILURE() << "the count of sessions did not settle: " << last;
    return -1L;
  };
  const long before = sessions();
  // Each workspace is released at the end of its round. Three opens must add exactly three
  // sessions; an extra connection per open just to look at the schema would make it six.
  for (int i = 0; i < 3; ++i) {
    CComPtr<IWorkspace> ws;
    ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  }
  EXPECT_EQ(3, sessions() - before);
}

// Where clauses name columns as the platform's enterprise store reads them:
// unquoted, in any case, beside texts and quoted names that stay as written.
TEST_F(PostgresTest, WhereClausesNameUpperCaseColumnsUnquoted) {
  // PostgreSQL folds unquoted names to lower case, so NAME would look for a column "name", while
  // the table has "NAME". The workspace has to bridge that without touching texts or quoted names.
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFieldsEdit> fe;
  fe.CoCreateInstance(CLSID_Fields);
  Add(fe, "OBJECTID", veskFieldTypeOID);
  Add(fe, "NAME", veskFieldTypeString, 25);
  Add(fe, "DTED_TYPE", veskFieldTypeString, 8);
  Add(fe, "SCALE", veskFieldTypeInteger, 4);
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK, fws->CreateTable(Bstr("Wheres"), CComQIPtr<IFields>(fe), nullptr, nullptr, Bstr(""), &t))
      << LastError();
  struct Row {
    const wchar_t* name;
    const wchar_t* type;
    LONG scale;
  };
  // The second row's text looks like a condition itself and the third contains a quote, so a
  // careless rewriting of column names inside a text would change the number of rows found.
  for (const Row& r :
       {Row{L"plain", L"DTED0", 250000}, Row{L"NAME = 'x'", L"DTED1", 50000}, Row{L"it's", L"DTED0", 50000}}) {
    CComPtr<IRow> row;
    ASSERT_EQ(S_OK, t->CreateRow(&row)) << LastError();
    const std::pair<const char*, CComVariant> values[] = {
        {"NAME", CComVariant(r.name)}, {"DTED_TYPE", CComVariant(r.type)}, {"SCALE", CComVariant(r.scale)}};
    for (const auto& [field, value] : values) {
      LONG i = -1;
      t->FindField(Bstr(field), &i);
      ASSERT_EQ(S_OK, row->put_Value(i, value)) << field;
    }
    ASSERT_EQ(S_OK, row->Store()) << LastError();
  }
  struct Case {
    const char* where;
    LONG rows;
  };
  // The counts follow from the three rows above. NAME = 'it''s' finds the third and SCALE = 250000
  // the first, together 2. DTED0 with scale 50000 fits only the third. The clause with ORDER BY
  // must still be countable, and all three rows have an OBJECTID above 0.
  const Case cases[] = {
      {"NAME = 'plain'", 1},
      {"name = 'plain'", 1},
      {"\"NAME\" = 'plain'", 1},
      {"NAME = 'NAME = ''x'''", 1},
      {"NAME = 'it''s' OR SCALE = 250000", 2},
      {"DTED_TYPE = 'DTED0' AND SCALE = 50000", 1},
      {"UPPER(NAME) = 'PLAIN'", 1},
      {"OBJECTID > 0 ORDER BY SCALE", 3},
      {"SCALE IN (50000, 1)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    CComPtr<IQueryFilter> q;
    q.CoCreateInstance(CLSID_QueryFilter);
    q->put_WhereClause(Bstr(c.where));
    // Starting at -1 keeps a count that was never written from passing as a result.
    LONG n = -1;
    EXPECT_EQ(S_OK, t->RowCount(q, &n)) << LastError();
    EXPECT_EQ(c.rows, n);
  }
  // The columns keep their names in the database.
  EXPECT_EQ("DTED_TYPE\nNAME\nSCALE\n",
            TheCluster().Psql("gis",
                              "SELECT column_name FROM information_schema.columns WHERE table_name = "
                              "'Wheres' AND column_name <> 'OBJECTID' ORDER BY 1"));
}

// Searches "FIELD = value" repeated over a column give what the server's
// where clause gives, in its order: texts by their bytes, blank-padded text
// and a collation that folds case as the server compares them.
TEST_F(PostgresTest, EqualitySearchesGiveTheServersAnswerInItsOrder) {
  // Each clause is run as written and again in parentheses, three times over, and both forms must
  // give the same rows in the same order.
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFieldsEdit> fe;
  fe.CoCreateInstance(CLSID_Fields);
  Add(fe, "OBJECTID", veskFieldTypeOID);
  Add(fe, "ROWNO", veskFieldTypeInteger);
  Add(fe, "NAME", veskFieldTypeString, 12);
  Add(fe, "CODE", veskFieldTypeInteger);
  Add(fe, "R", veskFieldTypeDouble);
  CComPtr<ITable> made;
  ASSERT_EQ(S_OK, fws->CreateTable(Bstr("Stations"), CComQIPtr<IFields>(fe), nullptr, nullptr, Bstr(""), &made))
      << LastError();
  struct Row {
    const wchar_t* name;
    LONG code;
    double r;
  };
  LONG n = 0;
  // ROWNO numbers the rows from 1 in this order, and the expected answers are lists of these
  // numbers: 1 and 5 are "abc", 2 is "ABC", 3 is "abc" with a blank, 4 is "it's", 6 is the empty
  // text.
  for (const Row& r : {Row{L"abc", 1, 1.0}, Row{L"ABC", 2, 1.5}, Row{L"abc ", 1, 2.0}, Row{L"it's", 1, 0.1},
                       Row{L"abc", 3, 1.0}, Row{L"", 0, 0.0}}) {
    CComPtr<IRow> row;
    ASSERT_EQ(S_OK, made->CreateRow(&row)) << LastError();
    const std::pair<const char*, CComVariant> values[] = {
        {"ROWNO", CComVariant(++n)}, {"NAME", CComVariant(r.name)}, {"CODE", CComVariant(r.code)}, {"R", r.r}};
    for (const auto& [field, value] : values) {
      LONG i = -1;
      made->FindField(Bstr(field), &i);
      ASSERT_EQ(S_OK, row->put_Value(i, value)) << field;
    }
    ASSERT_EQ(S_OK, row->Store()) << LastError();
  }
  // The table object is let go before the column's type is changed beneath it; the loop opens the
  // table afresh for each type.
  made.Release();
  // The text column's type is then changed to ones the platform never makes:
  // blank-padded text, and text under a collation that ignores case.
  struct Case {
    const char* type;  // of NAME, "" as made
    const char* where;
    const char* rows;  // the server's answer
  };
  // Worked from the rows above: CODE = 1 fits rows 1, 3 and 4, whose R is 1.0, 2.0 and 0.1, so
  // ordering by R gives "4 1 3 ". The quoted "name" fails because no column has that lower-case
  // name. The types must stay in this order, since changing to character(6) and on to text loses
  // row 3's trailing blank for good.
  const Case cases[] = {
      {"", "NAME = 'abc'", "1 5 "},
      {"", "\"NAME\" = 'ABC'", "2 "},
      {"", "name = 'abc'", "1 5 "},
      {"", "\"name\" = 'abc'", "fails"},
      {"", "NAME = 'abc '", "3 "},
      {"", "NAME = 'it''s'", "4 "},
      {"", "NAME = ''", "6 "},
      {"", "CODE = 1", "1 3 4 "},
      {"", "CODE = 1.0", "1 3 4 "},
      {"", "CODE = 1.5", ""},
      {"", "CODE = '1'", "1 3 4 "},
      {"", "CODE = '01'", "1 3 4 "},
      {"", "CODE = 1 ORDER BY R", "4 1 3 "},
      {"", "CODE = '1' ORDER BY R DESC", "3 1 4 "},
      {"", "NAME = 'abc' ORDER BY CODE DESC", "5 1 "},
      {"", "R = 1", "1 5 "},
      {"", "R = 0.1", "4 "},
      {"character(6)", "NAME = 'abc'", "1 3 5 "},
      {"character(6)", "NAME = 'abc  '", "1 3 5 "},
      {"text COLLATE nocase", "NAME = 'ABC'", "1 2 3 5 "},  // the padding went with character(6)
  };
  std::string type = "";
  CComPtr<ITable> t;
  for (const Case& c : cases) {
    // The type is changed only when a row asks for another one. The first row always comes in here
    // because no table is open yet, even though its type equals the starting value.
    if (!t || type != c.type) {
      t.Release();
      type = c.type;
      // psql runs through the shell: its quotes are escaped.
      int rc = 0;
      // Level 2 of the ICU locale ignores case, and the collation must be declared
      // non-deterministic, as otherwise PostgreSQL would still hold texts with different bytes to
      // be unequal. IF NOT EXISTS lets the statement run again for each type.
      const std::string out = TheCluster().Psql(
          "gis",
          "CREATE COLLATION IF NOT EXISTS nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false); "
          "ALTER TABLE tester.\\\"Stations\\\" ALTER COLUMN \\\"NAME\\\" TYPE " +
              (type.empty() ? std::string("varchar(12)") : type),
          &rc);
      ASSERT_EQ(0, rc) << out;
      ASSERT_EQ(S_OK, fws->OpenTable(Bstr("Stations"), &t)) << LastError();
    }
    // Returns the ROWNO values in the order the cursor gives them, or "fails". A bad clause may
    // show up when the search is opened or only when rows are fetched, so both places lead to the
    // same answer.
    auto found = [&](const std::string& where) {
      CComPtr<IQueryFilter> q;
      q.CoCreateInstance(CLSID_QueryFilter);
      q->put_WhereClause(Bstr(where));
      CComPtr<ICursor> cur;
      if (FAILED(t->Search(q, VARIANT_FALSE, &cur)) || !cur) return std::string("fails");
      LONG i = -1;
      t->FindField(Bstr("ROWNO"), &i);
      std::string rows;
      CComPtr<IRow> row;
      HRESULT hr;
      while ((hr = cur->NextRow(&row)) == S_OK) {
        CComVariant v;
        row->get_Value(i, &v);
        v.ChangeType(VT_I4);
        rows += std::to_string(v.lVal) + " ";
        // The pointer must be empty before NextRow writes to it again; otherwise the reference to
        // the previous row would be lost without being released.
        row.Release();
      }
      return FAILED(hr) ? std::string("fails") : rows;
    };
    // The server's own answer: the test in parentheses, its ordering after them.
    const std::string where = c.where;
    // The ordering has to stay outside the parentheses: "CODE = 1 ORDER BY R" becomes "(CODE = 1)
    // ORDER BY R". Without an ordering the position is npos, and substr then takes the whole
    // clause.
    const size_t order = where.find(" ORDER BY ");
    const std::string served =
        "(" + where.substr(0, order) + ")" + (order == std::string::npos ? "" : where.substr(order));
    // The first search alone wouldn't do: an answer that changes when the same clause comes again
    // must be caught too.
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(c.rows, found(c.where)) << c.type << ": " << c.where << ", search " << i;
      EXPECT_EQ(c.rows, found(served)) << c.type << ": " << c.where << ", search " << i;
    }
  }
}

TEST_F(PostgresTest, APrecisionSettingRefusesTheOtherPrecision) {
  struct Case {
    const char* required;
    bool highSr;
    HRESULT hr;
  } cases[] = {{"LOW", true, VESK_E_GDB_LOW_PRECISION_REQUIRED},
               {"LOW", false, S_OK},
               {"HIGH", false, VESK_E_GDB_HIGH_PRECISION_REQUIRED},
               {"HIGH", true, S_OK},
               {"", false, S_OK}};
  // Each case makes a table of its own, prec0 to prec4, so a class created in one case can't make
  // a later creation fail for the wrong reason.
  int k = 0;
  for (const auto& c : cases) {
    std::string table = "prec" + std::to_string(k++);
    SCOPED_TRACE(std::string(c.required) + (c.highSr ? " / high" : " / low"));
    CComPtr<IWorkspace> ws;
    // The required precision belongs to the connection, so each case opens its own workspace.
    // Opening succeeds in all five; a refusal comes only when the feature class is created.
    ASSERT_EQ(S_OK, Open(Props({{"REQUIRED_PRECISION", c.required}}), &ws)) << LastError();
    CComPtr<IFieldsEdit> fe;
    fe.CoCreateInstance(CLSID_Fields);
    AddShape(fe, c.highSr);
    Add(fe, "OID", veskFieldTypeOID);
    Add(fe, "PRODUCT", veskFieldTypeString, 25);
    CComPtr<IFeatureClass> fc;
    EXPECT_EQ(c.hr,
              CComQIPtr<IFeatureWorkspace>(ws)->CreateFeatureClass(Bstr(table), CComQIPtr<IFields>(fe), nullptr,
                                                                   nullptr, veskFTSimple, Bstr("SHAPE"), Bstr(""), &fc))
        << LastError();
    // A refused creation must leave the output empty, not hand back a half-made class.
    EXPECT_EQ(bool(fc), c.hr == S_OK);
  }
}

// A date field of a new table and one added to it later hold their dates
// without a time zone: sessions in New York and in Tokyo read the day and
// time stored, the client's own zone (PGTZ) set elsewhere.
TEST_F(PostgresTest, DateFieldsHoldTheirDatesInEverySessionZone) {
  // The workspace's session in the zone of its client, for as long as it writes.
  struct ClientZone {
    // The old value is copied because setenv may overwrite the text getenv pointed to. The pointer
    // itself is used afterwards only to tell whether the variable was set, which decides between
    // restoring and removing it.
    const char* before = std::getenv("PGTZ");
    std::string kept = before ? before : "";
    ClientZone() { setenv("PGTZ", "Pacific/Auckland", 1); }
    ~ClientZone() { before ? setenv("PGTZ", kept.c_str(), 1) : unsetenv("PGTZ"); }
  };
  TheCluster().Psql("gis", "DROP TABLE IF EXISTS tester.visits");
  // The zone must be in place before the open, as the PostgreSQL client reads PGTZ when it
  // connects. It is held by a pointer so that it can be ended before the test does.
  auto zone = std::make_unique<ClientZone>();
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  CComPtr<IFieldsEdit> fe;
  fe.CoCreateInstance(CLSID_Fields);
  Add(fe, "OID", veskFieldTypeOID);
  Add(fe, "VISITED", veskFieldTypeDate);
  CComPtr<ITable> t;
  ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->CreateTable(Bstr("visits"), CComQIPtr<IFields>(fe), nullptr,
                                                                nullptr, Bstr(""), &t))
      << LastError();
  CComPtr<IFieldEdit> added;
  added.CoCreateInstance(CLSID_Field);
  added->put_Name(Bstr("LEFT_AT"));
  added->put_Type(veskFieldTypeDate);
  ASSERT_EQ(S_OK, CComQIPtr<IClass>(t)->AddField(CComQIPtr<IField>(added))) << LastError();
  SYSTEMTIME day{}, time{};
  // Both dates are 15 January 2023. The first stays at midnight, where a shift of zone would
  // change the day itself; the second is set to 23:30 to test the time as well.
  day.wYear = time.wYear = 2023;
  day.wMonth = time.wMonth = 1;
  day.wDay = time.wDay = 15;
  time.wHour = 23;
  time.wMinute = 30;
  CComVariant visited, left;
  visited.vt = left.vt = VT_DATE;
  SystemTimeToVariantTime(&day, &visited.date);
  SystemTimeToVariantTime(&time, &left.date);
  LONG iVisited = -1, iLeft = -1;
  t->FindField(Bstr("VISITED"), &iVisited);
  t->FindField(Bstr("LEFT_AT"), &iLeft);
  CComPtr<IRow> row;
  ASSERT_EQ(S_OK, t->CreateRow(&row)) << LastError();
  row->put_Value(iVisited, visited);
  row->put_Value(iLeft, left);
  ASSERT_EQ(S_OK, row->Store()) << LastError();
  // The client's zone is put back before psql runs, so the readers below have just the zone they
  // set themselves.
  zone.reset();
  // With a time zone in the type, midnight stored from Auckland (UTC+13 in January) would read in
  // New York as 06:00 on the 14th, and 23:30 as 05:30. Both readers must instead see exactly what
  // was written.
  for (const char* reader : {"America/New_York", "Asia/Tokyo"}) {
    SCOPED_TRACE(reader);
    EXPECT_EQ(
        "2023-01-15 00:00:00|2023-01-15 23:30:00\n",
        TheCluster().Psql("gis", std::string("SET timezone='") + reader +
                                     "'; SELECT \\\"VISITED\\\"::text, \\\"LEFT_AT\\\"::text FROM tester.visits"));
  }
  EXPECT_EQ("timestamp without time zone\ntimestamp without time zone\n",
            TheCluster().Psql("gis",
                              "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                              "'tester.visits'::regclass AND attname IN ('VISITED', 'LEFT_AT') ORDER BY attnum"));
}

// The footprints are never set by the test, so they must come from the rasters. They are read back
// with ogr2ogr and compared with the extents that gdalinfo reports for the source files.
TEST_F(PostgresTest, ManagedCatalogsKeepTheirRastersWithFootprints) {
  std::string data = TheCluster().dir + "/rasters";
  std::vector<std::string> files = {WriteDtedCell(data + "/e001", "s45.dt1").path,
                                    WriteRpfFrame(data + "/rpf", "0000A011.ON1", 10, 20, 10.5, 20.25)};
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, Open(Props({}), &ws)) << LastError();
  CComPtr<IFieldsEdit> fe;
  fe.CoCreateInstance(CLSID_Fields);
  Add(fe, "ObjectID", veskFieldTypeOID);
  Add(fe, "NAME", veskFieldTypeString, 25);
  CComPtr<IFieldEdit> raster;
  raster.CoCreateInstance(CLSID_Field);
  raster->put_Name(Bstr("RASTER"));
  raster->put_Type(veskFieldTypeRaster);
  CComPtr<IRasterDef> rd;
  rd.CoCreateInstance(CLSID_RasterDef);
  // Managed means that the raster itself is stored in the database. The last part of the test
  // depends on it, as it reads the rasters after the files have been deleted.
  rd->put_IsManaged(VARIANT_TRUE);
  CComQIPtr<IFieldEdit2>(raster)->putref_RasterDef(rd);
  fe->AddField(CComQIPtr<IField>(raster));
  AddShape(fe, true);
  CComPtr<IRasterCatalog> cat;
  ASSERT_EQ(S_OK, CComQIPtr<IRasterWorkspaceEx>(ws)->CreateRasterCatalog(Bstr("dted"), CComQIPtr<IFields>(fe),
                                                                         Bstr("SHAPE"), Bstr("RASTER"), Bstr(""), &cat))
      << LastError();
  CComQIPtr<IFeatureClass> fc(cat);
  LONG iRaster = -1, iName = -1;
  cat->get_RasterFieldIndex(&iRaster);
  fc->FindField(Bstr("NAME"), &iName);
  CComPtr<IFeatureCursor> ins;
  ASSERT_EQ(S_OK, fc->Insert(VARIANT_TRUE, &ins));
  for (const auto& path : files) {
    CComPtr<IWorkspaceFactory> rf;
    rf.CoCreateInstance(CLSID_RasterWorkspaceFactory);
    CComPtr<IWorkspace> rws;
    // A raster workspace is a folder and a dataset a file name in it, so each path is split into
    // these two parts.
    ASSERT_EQ(S_OK, rf->OpenFromFile(Bstr(fs::path(path).parent_path().string()), nullptr, &rws));
    CComPtr<IRasterDataset> ds;
    ASSERT_EQ(S_OK, CComQIPtr<IRasterWorkspace>(rws)->OpenRasterDataset(Bstr(fs::path(path).filename().string()), &ds));
    CComPtr<IFeatureBuffer> buf;
    fc->CreateFeatureBuffer(&buf);
    buf->put_Value(iName, CComVariant(Bstr(fs::path(path).filename().string())));
    ASSERT_EQ(S_OK, buf->put_Value(iRaster, CComVariant(ds)));
    CComVariant oid;
    ASSERT_EQ(S_OK, ins->InsertFeature(buf, &oid)) << LastError();
  }
  // The cursor may hold inserted rows back, so it is flushed and released before psql and ogr2ogr
  // look at the table from outside.
  ASSERT_EQ(S_OK, ins->Flush()) << LastError();
  ins.Release();

  // More than 1000 bytes in the column shows that the raster's content is stored, not just a path
  // or a reference.
  EXPECT_EQ(TheCluster().Psql("gis", "SELECT count(*) FROM tester.dted WHERE octet_length(\\\"RASTER\\\") > 1000"),
            "2\n");
  // GDAL's /vsistdout/ sends the CSV to standard output. AS_WKT adds the geometry as a quoted text
  // in front of the selected NAME, the order the pattern below relies on.
  std::string csv = Shell("ogr2ogr -f CSV /vsistdout/ '" + TheCluster().Gdal() +
                          "' tester.dted -select NAME -lco GEOMETRY=AS_WKT 2>/dev/null");
  for (const auto& path : files) {
    std::string file = fs::path(path).filename().string();
    SCOPED_TRACE(file);
    // The polygon is found by the file name after it. The name's dot is escaped, 0000A011\.ON1, so
    // that it doesn't match any other character.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        csv, m, std::regex("\"((?:MULTI)?POLYGON[^\"]*)\"," + std::regex_replace(file, std::regex("\\."), "\\."))))
        << csv;
    std::string wkt = m[1];
    std::string info = Shell("gdalinfo '" + path + "'");
    std::smatch ul, lr;
    ASSERT_TRUE(std::regex_search(info, ul, std::regex(R"(Upper Left\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))")));
    ASSERT_TRUE(std::regex_search(info, lr, std::regex(R"(Lower Right\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))")));
    // Two opposite corners give all four sides: the upper left has west and north, the lower right
    // east and south.
    double w = std::stod(ul[1]), n = std::stod(ul[2]), e = std::stod(lr[1]), s = std::stod(lr[2]);
    std::regex num(R"((-?[0-9.]+) (-?[0-9.]+))");
    // The limits start far outside any degree value, so the first vertex replaces them. The
    // pattern takes pairs of numbers parted by a blank, x before y, which makes the result the
    // polygon's bounding box.
    double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
    for (auto it = std::sregex_iterator(wkt.begin(), wkt.end(), num); it != std::sregex_iterator(); ++it) {
      minx = std::min(minx, std::stod((*it)[1]));
      maxx = std::max(maxx, std::stod((*it)[1]));
      miny = std::min(miny, std::stod((*it)[2]));
      maxy = std::max(maxy, std::stod((*it)[2]));
    }
    // 1e-7 degrees is about a centimetre on the ground, far less than a pixel of either raster.
    EXPECT_NEAR(minx, w, 1e-7);
    EXPECT_NEAR(maxx, e, 1e-7);
    EXPECT_NEAR(miny, s, 1e-7);
    EXPECT_NEAR(maxy, n, 1e-7);
  }
  // The rasters live in the database: they read back with the files gone.
  fs::remove_all(data);
  CComPtr<IFeatureCursor> cur;
  ASSERT_EQ(S_OK, fc->Search(nullptr, VARIANT_FALSE, &cur));
  CComPtr<IFeature> row;
  int n = 0;
  while (cur->NextFeature(&row) == S_OK) {
    CComPtr<IRasterDataset> ds;
    EXPECT_EQ(S_OK, CComQIPtr<IRasterCatalogItem>(row)->get_RasterDataset(&ds)) << LastError();
    LONG bands = 0;
    // If the raster couldn't be opened, the count stays 0 and the check after it fails; the test
    // then goes on to the next row instead of crashing on a null pointer.
    if (ds) CComQIPtr<IRasterBandCollection>(ds)->get_Count(&bands);
    EXPECT_EQ(bands, 1);
    ++n;
    row.Release();
  }
  // Without this count, a search that returned no rows would pass, as the checks in the loop would
  // never run.
  EXPECT_EQ(n, 2);
}

}  // namespace
