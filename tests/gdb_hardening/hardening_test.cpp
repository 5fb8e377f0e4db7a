// The geodatabase against damaged, special and reserved inputs.
#include <atlbase.h>

#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "oxtest.h"

namespace fs = std::filesystem;

namespace {

// Widens byte by byte with no decoding, so it is right for ASCII only: a two-byte UTF-8 character
// would come out as two wide characters.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// GetErrorInfo hands over the thread's error object and clears it, so the description can be had
// once per failure and a second call returns an empty string. Tests that need the text more than
// once therefore keep it in a variable right after the failing call.
std::string LastError() {
  CComPtr<IErrorInfo> ei;
  if (GetErrorInfo(0, &ei) != S_OK || !ei) return "";
  CComBSTR d;
  ei->GetDescription(&d);
  // A null BSTR is a valid empty string, so it is replaced by a real one before the wide string is
  // built from it.
  std::wstring w(d ? d.m_str : L"");
  return std::string(w.begin(), w.end());
}

// Makes an object or records a test failure. The check is an EXPECT because a gtest ASSERT cannot
// leave a function that returns a value; after a failure the pointer returned is null.
template <class Q>
CComPtr<Q> Make(REFCLSID clsid) {
  CComPtr<Q> p;
  EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
  return p;
}

CComPtr<IField> MakeField(const wchar_t* name, veskFieldType type) {
  auto f = Make<IFieldEdit>(CLSID_Field);
  f->put_Name(CComBSTR(name));
  f->put_Type(type);
  // The edit interface derives from IField, so the pointer converts without a query; the new smart
  // pointer takes its own reference before f gives up the first.
  return CComPtr<IField>(f.p);
}

// OBJECTID, a point SHAPE in WGS 84 and one text field.
CComPtr<IFields> PointFields() {
  // Fields are added in the order OBJECTID, SHAPE, NAME. The geometry definition is filled first
  // and then hung on the SHAPE field, which is where a new class gets its shape type and spatial
  // reference from.
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  fields->AddField(MakeField(L"OBJECTID", veskFieldTypeOID));
  auto srf = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> gcs;
  srf->CreateGeographicCoordinateSystem(4326, &gcs);
  auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
  def->put_GeometryType(veskGeometryPoint);
  def->putref_SpatialReference(CComQIPtr<ISpatialReference>(gcs));
  auto shape = Make<IFieldEdit>(CLSID_Field);
  shape->put_Name(CComBSTR(L"SHAPE"));
  shape->put_Type(veskFieldTypeGeometry);
  shape->putref_GeometryDef(def);
  fields->AddField(CComQIPtr<IField>(shape));
  auto text = Make<IFieldEdit>(CLSID_Field);
  text->put_Name(CComBSTR(L"NAME"));
  text->put_Type(veskFieldTypeString);
  text->put_Length(40);
  fields->AddField(CComQIPtr<IField>(text));
  return CComPtr<IFields>(fields.p);
}

// Gives each test an empty folder of its own and the means to make, fill and reopen workspaces in
// it. Tests damage files between two openings, so a workspace that wrote them is let go in an
// inner scope first.
class GdbHardening : public ::testing::Test {
 protected:
  // gtest runs this once per suite, and the suites derived from this fixture inherit it, so one
  // process may register the same servers several times.
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // writable buffer. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gdbharden-XXXXXX";
    m_dir = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The overload taking an error code keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // Checks the result against the expected code but does not stop the test. The pointer returned
  // is null when nothing was opened or the object has no IFeatureWorkspace, so callers assert on
  // it before use.
  CComPtr<IFeatureWorkspace> Open(REFCLSID factory, const std::string& path, HRESULT expected = S_OK) {
    auto f = Make<IWorkspaceFactory>(factory);
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(expected, f->OpenFromFile(CComBSTR(Wide(path).c_str()), nullptr, &ws)) << path << ": " << LastError();
    return CComQIPtr<IFeatureWorkspace>(ws);
  }

  // The factory's Create yields a name object, not a workspace. The workspace comes from opening
  // that name through IName, and its feature interface from a query on the result.
  CComPtr<IFeatureWorkspace> Create(REFCLSID factory, const std::wstring& name) {
    auto f = Make<IWorkspaceFactory>(factory);
    CComPtr<IWorkspaceName> wn;
    EXPECT_EQ(S_OK, f->Create(CComBSTR(Wide(m_dir).c_str()), CComBSTR(name.c_str()), nullptr, nullptr, &wn))
        << LastError();
    CComPtr<IUnknown> u;
    EXPECT_EQ(S_OK, CComQIPtr<IName>(wn)->Open(&u)) << LastError();
    return CComQIPtr<IFeatureWorkspace>(u);
  }

  // A point class with `rows` features.
  static void Fill(IFeatureWorkspace* fws, const wchar_t* name, int rows) {
    // A failed ASSERT in here leaves Fill alone, not the calling test, which runs on with fewer
    // rows or no class.
    CComPtr<IFeatureClass> fc;
    ASSERT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(name), PointFields(), nullptr, nullptr, veskFTSimple,
                                            CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))
        << LastError();
    for (int i = 0; i < rows; ++i) {
      CComPtr<IFeature> feature;
      ASSERT_EQ(S_OK, fc->CreateFeature(&feature)) << LastError();
      auto p = Make<IPoint>(CLSID_Point);
      // Row i lies at (i, i), so eleven rows run from (0, 0) to (10, 10). The filtered searches
      // rely on this to have all of them inside their box.
      p->PutCoords(i, i);
      feature->putref_Shape(CComQIPtr<IGeometry>(p));
      LONG at = -1;
      // The index is asked of the class as created instead of being taken from the order in
      // PointFields.
      fc->FindField(CComBSTR(L"NAME"), &at);
      feature->put_Value(at, CComVariant(std::to_wstring(i).c_str()));
      ASSERT_EQ(S_OK, feature->Store()) << LastError();
    }
  }

  std::string m_dir;
};

// Everything written to the standard error stream while `f` runs.
template <class F>
std::string StderrOf(F&& f) {
  // Text still buffered goes out to the real stream first; otherwise it would land in the capture
  // and be blamed on f.
  std::fflush(stderr);
  // The process id in the name keeps test processes that run at the same time from sharing one
  // capture file.
  std::string file = ::testing::TempDir() + "gdbharden-stderr-" + std::to_string(getpid());
  int saved = dup(2);
  FILE* capture = std::fopen(file.c_str(), "w+");
  // The redirection is made on descriptor 2, not on the stderr object, so it also catches
  // libraries that write to the descriptor directly. The duplicate in `saved` is the way back.
  dup2(fileno(capture), 2);
  f();
  // Flushed before the descriptor is restored, so that what f left in the buffer ends up in the
  // file and not on the console.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  return text;
}

// The names must be refused before the store's own library complains, hence the check that nothing
// reached standard error. pts is made first, so rtree_pts_SHAPE names a class and shape column
// that exist, and the mixed case of SQLITE_sequence shows that case makes no difference.
TEST_F(GdbHardening, NamesTheStoreKeepsForItselfAreRefused) {
  CComPtr<IFeatureWorkspace> fws = Create(CLSID_AccessWorkspaceFactory, L"reserved.mdb");
  ASSERT_TRUE(fws);
  Fill(fws, L"pts", 1);
  for (const wchar_t* name : {L"sqlite_master", L"SQLITE_sequence", L"rtree_pts_SHAPE", L"gpkg_contents"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    CComPtr<IFeatureClass> fc;
    HRESULT hr = S_OK;
    std::string err = StderrOf([&] {
      hr = fws->CreateFeatureClass(CComBSTR(name), PointFields(), nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"),
                                   CComBSTR(L""), &fc);
    });
    EXPECT_EQ(VESK_E_GDB_INVALID_NAME, hr);
    EXPECT_FALSE(fc);
    EXPECT_NE(std::string::npos, LastError().find("reserved")) << LastError();
    EXPECT_EQ("", err);
  }
  // The table-name checker says the same for such a workspace.
  auto checker = Make<IFieldChecker>(CLSID_FieldChecker);
  checker->putref_ValidateWorkspace(CComQIPtr<IWorkspace>(fws));
  CComBSTR fixed;
  LONG errors = 0;
  ASSERT_EQ(S_OK, checker->ValidateTableName(CComBSTR(L"sqlite_master"), &fixed, &errors));
  // The result is a set of bits, so the reserved-word bit is tested by itself and others may be
  // set beside it. The suggested name must differ from the one handed in.
  EXPECT_NE(0, errors & veskTNSQLReservedWord);
  EXPECT_STRNE(L"sqlite_master", fixed.m_str);
  // Elsewhere the same name is an ordinary one.
  CComPtr<IFeatureWorkspace> folder = Create(CLSID_ShapefileWorkspaceFactory, L"plain");
  ASSERT_TRUE(folder);
  // Fill asserts that creation succeeds, which shows that the refusal belongs to the kind of
  // workspace and not to the name as such.
  Fill(folder, L"sqlite_master", 1);
}

// A table that failed once must go on failing with the same code and the same text. Were the error
// forgotten, a later count or search could pass off the records before the break as the whole
// table.
TEST_F(GdbHardening, AReadErrorSticksToItsTable) {
  {
    // The scope ends the workspace before the file is cut, so nothing of it is still open or
    // waiting to be written.
    CComPtr<IFeatureWorkspace> fws = Create(CLSID_ShapefileWorkspaceFactory, L"damaged");
    ASSERT_TRUE(fws);
    Fill(fws, L"pts", 50);
  }
  // The records end half way, while the header still counts all fifty.
  const std::string dbf = m_dir + "/damaged/pts.dbf";
  fs::resize_file(dbf, fs::file_size(dbf) / 2);
  CComPtr<IFeatureWorkspace> fws = Open(CLSID_ShapefileWorkspaceFactory, m_dir + "/damaged");
  ASSERT_TRUE(fws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->OpenFeatureClass(CComBSTR(L"pts"), &fc)) << LastError();
  LONG n = -1;
  HRESULT first = fc->FeatureCount(nullptr, &n);
  ASSERT_TRUE(FAILED(first)) << n;
  // Kept at once, because reading the message clears it and the search below must produce the same
  // one anew.
  const std::string why = LastError();
  EXPECT_NE(std::string::npos, why.find("pts")) << why;
  CComPtr<IFeatureCursor> cursor;
  // The search itself fails and gives no cursor, so a caller cannot start on the readable half.
  EXPECT_EQ(first, fc->Search(nullptr, VARIANT_TRUE, &cursor));
  EXPECT_FALSE(cursor);
  EXPECT_EQ(why, LastError());
  EXPECT_EQ(first, fc->FeatureCount(nullptr, &n));
}

TEST_F(GdbHardening, SpecialFilesInDataFoldersNeverBlock) {
  // Text files: a named pipe among the tables is passed over.
  fs::create_directories(m_dir + "/csv");
  std::ofstream(m_dir + "/csv/good.csv") << "NAME,X\na,1\nb,2\n";
  // Opening a pipe for reading waits until some process opens it for writing. None does here, so a
  // reader that opened it blindly would hang the test instead of failing it.
  ASSERT_EQ(0, mkfifo((m_dir + "/csv/data.csv").c_str(), 0644));
  CComPtr<IFeatureWorkspace> csv = Open(CLSID_TextFileWorkspaceFactory, m_dir + "/csv");
  ASSERT_TRUE(csv);
  CComPtr<IEnumDatasetName> names;
  ASSERT_EQ(S_OK, CComQIPtr<IWorkspace>(csv)->get_DatasetNames(veskDTAny, &names));
  std::vector<std::wstring> found;
  // The pointer is released after each round because CComPtr's address operator expects it to be
  // empty; taking the address of a full one would lose a reference.
  for (CComPtr<IDatasetName> dn; names->Next(&dn) == S_OK; dn.Release()) {
    CComBSTR name;
    dn->get_Name(&name);
    found.push_back(name.m_str);
  }
  EXPECT_EQ(1u, found.size());
  CComPtr<ITable> table;
  // A pipe left out of the listing can still be asked for by name. That must fail with a message
  // naming it, and the good table beside it must still open.
  EXPECT_TRUE(FAILED(csv->OpenTable(CComBSTR(L"data"), &table)));
  EXPECT_NE(std::string::npos, LastError().find("data")) << LastError();
  EXPECT_EQ(S_OK, csv->OpenTable(CComBSTR(L"good"), &table)) << LastError();

  // Shapefiles: a shapefile with a named pipe among its files is passed over,
  // and so is a pipe that is a table of its own; the rest is read.
  {
    CComPtr<IFeatureWorkspace> shp = Create(CLSID_ShapefileWorkspaceFactory, L"shp");
    ASSERT_TRUE(shp);
    Fill(shp, L"pts", 2);
    Fill(shp, L"half", 1);
  }
  ASSERT_EQ(0, mkfifo((m_dir + "/shp/pipe.dbf").c_str(), 0644));
  // The real file has to go first, since mkfifo fails when the path already exists.
  fs::remove(m_dir + "/shp/half.prj");
  ASSERT_EQ(0, mkfifo((m_dir + "/shp/half.prj").c_str(), 0644));
  CComPtr<IFeatureWorkspace> shp = Open(CLSID_ShapefileWorkspaceFactory, m_dir + "/shp");
  ASSERT_TRUE(shp);
  names.Release();
  ASSERT_EQ(S_OK, CComQIPtr<IWorkspace>(shp)->get_DatasetNames(veskDTAny, &names));
  found.clear();
  for (CComPtr<IDatasetName> dn; names->Next(&dn) == S_OK; dn.Release()) {
    CComBSTR name;
    dn->get_Name(&name);
    found.push_back(name.m_str);
  }
  // Comparing the whole list shows both omissions at once: pipe, which is a pipe itself, and half,
  // which merely has one among its files.
  EXPECT_EQ(std::vector<std::wstring>{L"pts"}, found);
  CComPtr<IFeatureClass> pts;
  ASSERT_EQ(S_OK, shp->OpenFeatureClass(CComBSTR(L"pts"), &pts)) << LastError();
  LONG n = 0;
  EXPECT_EQ(S_OK, pts->FeatureCount(nullptr, &n)) << LastError();
  EXPECT_EQ(2, n);
}

// Shapefiles another user owns, or that are marked read-only, open read-only
// with every dataset: as an unprivileged user in a child process.
TEST_F(GdbHardening, ReadOnlyShapefilesOpenReadOnlyWithAllTheirData) {
  // Root is needed twice: to become another user in the child, and to own files that this user may
  // not write.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* what;
    mode_t folderMode, fileMode;
  };
  // In the first case the files are writable by their owner, root, but not by the child, and the
  // folder refuses new files. In the second the folder takes new files while the existing ones
  // refuse writing.
  const Case cases[] = {
      {"read-only folder", 0555, 0644},
      {"read-only files in a writable folder", 0777, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop variable is a reference into the array, so the pointer difference is the case's
    // index: the folders are ro0 and ro1.
    const std::string folder = m_dir + "/ro" + std::to_string(&c - cases);
    {
      fs::create_directories(folder);
      CComPtr<IFeatureWorkspace> fws = Open(CLSID_ShapefileWorkspaceFactory, folder);
      ASSERT_TRUE(fws);
      Fill(fws, L"a", 2);
      Fill(fws, L"b", 3);
    }
    // mkdtemp makes the folder with mode 0700. Without this the child could not pass through it to
    // reach the data, and both cases would fail for the wrong reason.
    chmod(m_dir.c_str(), 0755);
    for (const auto& e : fs::directory_iterator(folder)) chmod(e.path().c_str(), c.fileMode);
    chmod(folder.c_str(), c.folderMode);
    // Made before the fork, so the child inherits a working factory and need not create one after
    // it has given up its rights.
    auto factory = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
    // The child reports: 10 * datasets + (1 when an edit was refused as read-only).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group must change first: once the user id is no longer root's, the process may not set
      // its group. The codes 99, 98 and 97 tell which step failed and lie well above the expected
      // 21.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      CComPtr<IWorkspace> ws;
      if (FAILED(factory->OpenFromFile(CComBSTR(Wide(folder).c_str()), nullptr, &ws)) || !ws) _exit(98);
      CComPtr<IEnumDatasetName> names;
      if (FAILED(ws->get_DatasetNames(veskDTAny, &names)) || !names) _exit(97);
      int count = 0;
      for (CComPtr<IDatasetName> dn; names->Next(&dn) == S_OK; dn.Release()) ++count;
      CComPtr<IFeatureClass> fc;
      CComQIPtr<IFeatureWorkspace>(ws)->OpenFeatureClass(CComBSTR(L"a"), &fc);
      CComPtr<IFeature> feature;
      // The refusal may come from creating the feature or from storing it, and either is accepted.
      // A class that did not open gives E_FAIL, which leaves the last digit 0.
      HRESULT hr = fc ? fc->CreateFeature(&feature) : E_FAIL;
      if (SUCCEEDED(hr) && feature) hr = feature->Store();
      // _exit skips the exit handlers and buffers inherited from the parent, so the child cannot
      // run or report the test a second time.
      _exit(10 * count + (hr == VESK_E_GDB_READ_ONLY ? 1 : 0));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // Two datasets and a refused edit give 10 * 2 + 1 = 21. A lost dataset would give 11 or less,
    // an accepted edit 20.
    EXPECT_EQ(21, WEXITSTATUS(status));
    chmod(folder.c_str(), 0755);
  }
}

// Blobs a GeoPackage may hold in place of a point: each row's is damaged another way.
struct DamagedBlob {
  // Serves both as the rowid in the UPDATE statement and as the id given to GetFeature, so the two
  // numberings must agree.
  LONG oid;
  // Spliced into the statement as it stands, so it carries its own quotes and may be an
  // expression, such as two literals joined by ||.
  const char* blob;  // an SQL literal
  // Used in traces and to build the names of the parameterised tests, so no two entries may share
  // a text: gtest does not accept duplicate names in a suite.
  const char* what;
};
// gtest finds this by argument lookup. Without it a parameter would be printed as raw bytes,
// including pointer values that change from run to run.
void PrintTo(const DamagedBlob& c, std::ostream* os) { *os << c.what; }
// Ordered by row, with row 2 first: several tests expect row 2 to be the first one reported, and
// one spells out the other eight rows in its expected message. A new entry needs changes there and
// must stay within c_blobRows.
const DamagedBlob c_damagedBlobs[] = {
    {2, "X'4750'", "a header cut short"},
    {3, "X'0102030405'", "no header at all"},
    {4, "X'4750000100000000'", "a header and nothing after it"},
    {5, "X'47500001000000000101000000000000000000F03F'", "a point cut in its y"},
    {6, "X'4750000100000000' || X'01FF00000000000000000000000000000000000000'", "a shape type that is none"},
    {7, "X'4750000100000000' || X'0104000000FFFFFF7F'", "a count far past the end"},
    {8, "X'47500F0100000000010100000000000000000000000000000000000000'", "a version the format does not have"},
    {9, "'no blob'", "text in place of a blob"},
    {11, "X'4750000100000000' || X'0101000000000000000000F07F000000000000F03F'", "a point at infinity"},
};
// Row 10 of the class holds no shape; the others between 1 and 11 not named above are whole.
constexpr int c_blobRows = 11;

TEST_F(GdbHardening, ShapesThatCannotBeReadAreReportedNotReadAsEmpty) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const auto& cases = c_damagedBlobs;
  {
    CComPtr<IFeatureWorkspace> fws = Create(CLSID_AccessWorkspaceFactory, L"blobs.gpkg");
    ASSERT_TRUE(fws);
    Fill(fws, L"pts", c_blobRows);
  }
  const std::string gpkg = m_dir + "/blobs.gpkg";
  for (const auto& c : cases) {
    // The damage is written by an outside program, so it does not pass through the code under
    // test, which has no way to store such a shape on request.
    auto r = ox::test::RunProgram(
        {"ogrinfo", "-q", gpkg, "-sql",
         "UPDATE pts SET SHAPE = " + std::string(c.blob) + " WHERE rowid = " + std::to_string(c.oid)});
    ASSERT_EQ(0, r.status) << c.what << r.err;
  }
  // Row 10 holds no shape at all: that reads as an empty shape.
  ASSERT_EQ(
      0, ox::test::RunProgram({"ogrinfo", "-q", gpkg, "-sql", "UPDATE pts SET SHAPE = NULL WHERE rowid = 10"}).status);
  CComPtr<IFeatureWorkspace> fws = Open(CLSID_AccessWorkspaceFactory, gpkg);
  ASSERT_TRUE(fws);
  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, fws->OpenFeatureClass(CComBSTR(L"pts"), &fc)) << LastError();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IFeature> f;
    // The whole row is refused. A feature with an empty shape would be taken for a row that has
    // none, and storing it could wipe out the damaged bytes for good.
    EXPECT_EQ(VESK_E_GDB_STORE_FAILED, fc->GetFeature(c.oid, &f));
    EXPECT_FALSE(f);
    const std::string why = LastError();
    EXPECT_NE(std::string::npos, why.find("shape of row " + std::to_string(c.oid) + " cannot be read")) << why;
  }
  // The two controls: row 1 keeps its point and row 10 has NULL. The flag starts as true, so a
  // feature that returns no geometry object counts as empty just like one that returns an empty
  // geometry.
  for (LONG oid : {1, 10}) {
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, fc->GetFeature(oid, &f)) << oid << ": " << LastError();
    CComPtr<IGeometry> g;
    f->get_Shape(&g);
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (g) g->get_IsEmpty(&empty);
    EXPECT_EQ(oid == 1 ? VARIANT_FALSE : VARIANT_TRUE, empty) << oid;
  }
  // A cursor stops at the first damaged row with the same report.
  CComPtr<IFeatureCursor> cursor;
  // No filter here, so rows come in turn and the cursor fails on its second step, at row 2. A
  // search with a spatial filter behaves otherwise and hands out the readable rows first.
  ASSERT_EQ(S_OK, fc->Search(nullptr, VARIANT_FALSE, &cursor)) << LastError();
  CComPtr<IFeature> f;
  EXPECT_EQ(S_OK, cursor->NextFeature(&f));
  f.Release();
  EXPECT_EQ(VESK_E_GDB_STORE_FAILED, cursor->NextFeature(&f));
  EXPECT_NE(std::string::npos, LastError().find("shape of row 2")) << LastError();

  // A shapefile record of a type that is no shape, which the reader itself passes over in silence.
  {
    CComPtr<IFeatureWorkspace> shp = Create(CLSID_ShapefileWorkspaceFactory, L"shapes");
    ASSERT_TRUE(shp);
    Fill(shp, L"pts", 3);
  }
  // Point records are 28 bytes after the 100-byte header; the type follows each record's 8-byte header.
  auto setType = [&](unsigned char type) {
    // Opening for both reading and writing keeps the contents; writing alone would truncate the
    // file.
    std::fstream io(m_dir + "/shapes/pts.shp", std::ios::in | std::ios::out | std::ios::binary);
    // 100 + 28 + 8 = 136: past the file header, the whole first record and the header of the
    // second. The type is a little-endian 32-bit number, so 77 is written as the bytes 77, 0, 0,
    // 0.
    io.seekp(100 + 28 + 8);
    const char bytes[4] = {char(type), 0, 0, 0};
    io.write(bytes, 4);
  };
  setType(77u);
  // Both passes patch the same record, so the second turns type 77 into 0. The workspace is opened
  // afresh each time to read the changed bytes.
  for (int type : {77, 0}) {
    SCOPED_TRACE(type);
    if (type == 0) setType(0u);  // a null shape: read as empty
    CComPtr<IFeatureWorkspace> shp = Open(CLSID_ShapefileWorkspaceFactory, m_dir + "/shapes");
    ASSERT_TRUE(shp);
    CComPtr<IFeatureClass> pts;
    ASSERT_EQ(S_OK, shp->OpenFeatureClass(CComBSTR(L"pts"), &pts)) << LastError();
    CComPtr<IFeature> row;
    // Shapefile rows count from 0 here, so row 1 is the second record, the one patched. Row 2
    // behind it must still read in both passes.
    EXPECT_EQ(type == 0 ? S_OK : VESK_E_GDB_STORE_FAILED, pts->GetFeature(1, &row));
    if (type != 0) {
      EXPECT_NE(std::string::npos, LastError().find("shape type 77")) << LastError();
    }
    row.Release();
    EXPECT_EQ(S_OK, pts->GetFeature(2, &row)) << LastError();
  }
}

// A search with a spatial filter, as a map draws, hands out the rows it can
// read and then reports the rows whose shapes cannot be read wherever they
// lie, instead of drawing the others as if they were not there or failing
// before any; an undamaged class answers its rows. A count or selection,
// which has no rows to hand out first, fails.
class AFilteredSearchReportsShapesThatCannotBeRead : public GdbHardening {
 protected:
  // The box from (-1, -1) to (20, 20) holds all eleven points of a class made by MakeClass, so a
  // row missing from the answer is missing because of its damage and not because of the filter.
  static CComPtr<ISpatialFilter> Filter() {
    auto box = Make<IEnvelope>(CLSID_Envelope);
    box->PutCoords(-1, -1, 20, 20);
    auto f = Make<ISpatialFilter>(CLSID_SpatialFilter);
    f->putref_Geometry(CComQIPtr<IGeometry>(box));
    f->put_SpatialRel(veskSpatialRelIntersects);
    return f;
  }
  // Opens the file anew on each call, so damage done in between is seen. The return value is the
  // outcome of the search, `count` that of the separate FeatureCount, and `rows` the number handed
  // out before the end or the error. When the class does not open, both outputs stay untouched.
  HRESULT Search(const std::string& gpkg, LONG* rows, HRESULT* count) {
    CComPtr<IFeatureWorkspace> fws = Open(CLSID_AccessWorkspaceFactory, gpkg);
    CComPtr<IFeatureClass> fc;
    if (!fws || FAILED(fws->OpenFeatureClass(CComBSTR(L"pts"), &fc))) return E_FAIL;
    LONG counted = 0;
    *count = fc->FeatureCount(CComQIPtr<IQueryFilter>(Filter()), &counted);
    CComPtr<IFeatureCursor> cursor;
    HRESULT hr = fc->Search(CComQIPtr<IQueryFilter>(Filter()), VARIANT_FALSE, &cursor);
    *rows = 0;
    // hr carries the search's own result into the loop: a failed search skips it with no rows.
    // With one damaged row in eleven, ten steps give S_OK and the eleventh the error, so rows is
    // 10.
    for (CComPtr<IFeature> f; SUCCEEDED(hr) && (hr = cursor->NextFeature(&f)) == S_OK; f.Release()) ++*rows;
    // The end of the rows is reported as S_FALSE, which is a success and is turned into S_OK for
    // the callers' comparison.
    return FAILED(hr) ? hr : S_OK;
  }
  static void Damage(const std::string& gpkg, const DamagedBlob& c) {
    auto r = ox::test::RunProgram(
        {"ogrinfo", "-q", gpkg, "-sql",
         "UPDATE pts SET SHAPE = " + std::string(c.blob) + " WHERE rowid = " + std::to_string(c.oid)});
    ASSERT_EQ(0, r.status) << r.err;
  }
  // The workspace is local and is released on return, before ogrinfo changes the file.
  void MakeClass(const std::wstring& name) {
    CComPtr<IFeatureWorkspace> fws = Create(CLSID_AccessWorkspaceFactory, name.c_str());
    ASSERT_TRUE(fws);
    Fill(fws, L"pts", c_blobRows);
  }
};

// Each damaged row is a test of its own.
class AFilteredSearchReportsAShapeThatCannotBeRead : public AFilteredSearchReportsShapesThatCannotBeRead,
                                                     public ::testing::WithParamInterface<DamagedBlob> {};

// The same search runs before and after the damage. The first run, with eleven rows and a good
// count, proves that the filter takes in the whole class, so the difference in the second is the
// damage alone.
TEST_P(AFilteredSearchReportsAShapeThatCannotBeRead, InOneRowOfAClass) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const DamagedBlob& c = GetParam();
  SCOPED_TRACE(c.what);
  // The row id makes the file name differ for each parameter, as in one2.gpkg.
  const std::wstring name = L"one" + std::to_wstring(c.oid) + L".gpkg";
  MakeClass(name);
  const std::string gpkg = m_dir + "/" + std::string(name.begin(), name.end());
  LONG rows = 0;
  HRESULT count = E_FAIL;
  ASSERT_EQ(S_OK, Search(gpkg, &rows, &count)) << LastError();
  EXPECT_EQ(c_blobRows, rows);
  EXPECT_EQ(S_OK, count);
  Damage(gpkg, c);
  EXPECT_EQ(VESK_E_GDB_STORE_FAILED, Search(gpkg, &rows, &count));
  const std::string why = LastError();
  EXPECT_NE(std::string::npos, why.find("shape of row " + std::to_string(c.oid) + " cannot be read")) << why;
  EXPECT_EQ(c_blobRows - 1, rows) << "every other row is handed out first";
  // A bare number has no place for the warning that a row is missing, so the count fails even
  // though ten rows could be counted.
  EXPECT_EQ(VESK_E_GDB_STORE_FAILED, count);
}

INSTANTIATE_TEST_SUITE_P(GdbHardening, AFilteredSearchReportsAShapeThatCannotBeRead,
                         ::testing::ValuesIn(c_damagedBlobs), [](const ::testing::TestParamInfo<DamagedBlob>& param) {
                           // Test names may hold only letters, digits and underscores, while these
                           // descriptions contain spaces.
                           return ox::test::CaseName(param.param.what);
                         });

// Every damaged row in one class: the readable rows, then the first damaged row and the others.
TEST_F(AFilteredSearchReportsShapesThatCannotBeRead, InEveryDamagedRowOfAClass) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  MakeClass(L"all.gpkg");
  for (const DamagedBlob& c : c_damagedBlobs) Damage(m_dir + "/all.gpkg", c);
  LONG rows = 0;
  HRESULT count = S_OK;
  EXPECT_EQ(VESK_E_GDB_STORE_FAILED, Search(m_dir + "/all.gpkg", &rows, &count));
  const std::string why = LastError();
  // 11 - 9 = 2: rows 1 and 10, which are both still whole in this class.
  EXPECT_EQ(LONG(c_blobRows - std::size(c_damagedBlobs)), rows);
  EXPECT_NE(std::string::npos, why.find("shape of row 2 cannot be read")) << why;
  // The closing parenthesis belongs to the match, so the list must end at 11. Row 10 is absent
  // because it can be read.
  EXPECT_NE(std::string::npos, why.find("nor can the shapes of rows 3, 4, 5, 6, 7, 8, 9, 11)")) << why;
}

TEST_F(GdbHardening, TextFilesAreReadWholeOrRefused) {
  const std::string folder = m_dir + "/text";
  fs::create_directories(folder);
  // Writes three lines: names c0, c1 and so on, then each column's index, then a z in every
  // column. A longValue other than 0 replaces the second value of the middle line. The z keeps
  // columns from being typed as numbers.
  auto write = [&](const std::string& name, int columns, size_t longValue) {
    std::ofstream out(folder + "/" + name + ".csv", std::ios::binary);
    for (int i = 0; i < columns; ++i) out << (i ? "," : "") << "c" << i;
    out << "\n";
    for (int i = 0; i < columns; ++i)
      out << (i ? "," : "") << (i == 1 && longValue ? std::string(longValue, 'x') : std::to_string(i));
    out << "\n";
    for (int i = 0; i < columns; ++i) out << (i ? "," : "") << "z";
    out << "\n";
  };
  // Past the reader's own caps of 2,000 columns and 10,000,000 bytes a line.
  write("wide", 2500, 0);
  // 11 << 20 is 11,534,336 bytes for the value alone, past the 10,000,000 of the reader.
  write("long", 2, 11u << 20);  // an 11 MB line
  write("wider", 100001, 0);    // past what a text table may hold
  CComPtr<IFeatureWorkspace> fws = Open(CLSID_TextFileWorkspaceFactory, folder);
  ASSERT_TRUE(fws);
  struct Case {
    const wchar_t* name;
    LONG columns;
  } cases[] = {{L"wide", 2500}, {L"long", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    CComPtr<ITable> t;
    ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(c.name), &t)) << LastError();
    CComPtr<IFields> fields;
    t->get_Fields(&fields);
    LONG at = -1;
    // Looks for the last column, c2499 in the wide table; a reader that stopped at 2,000 columns
    // would not have it.
    fields->FindField(CComBSTR((L"c" + std::to_wstring(c.columns - 1)).c_str()), &at);
    EXPECT_GE(at, 0);
    LONG n = 0;
    ASSERT_EQ(S_OK, t->RowCount(nullptr, &n)) << LastError();
    EXPECT_EQ(2, n);
    CComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, t->Search(nullptr, VARIANT_FALSE, &cursor)) << LastError();
    CComPtr<IRow> row;
    ASSERT_EQ(S_OK, cursor->NextRow(&row)) << LastError();
    LONG second = -1;
    fields->FindField(CComBSTR(L"c1"), &second);
    CComVariant v;
    ASSERT_EQ(S_OK, row->get_Value(second, &v));
    ASSERT_EQ(S_OK, v.ChangeType(VT_BSTR));
    // The long value must come back at its full length. In the wide table the second value is "1",
    // of length 1.
    EXPECT_EQ(c.columns == 2 ? size_t(11u << 20) : size_t(1), SysStringLen(v.bstrVal));
  }
  CComPtr<ITable> t;
  EXPECT_EQ(VESK_E_GDB_DAMAGED_TABLE, fws->OpenTable(CComBSTR(L"wider"), &t));
  EXPECT_NE(std::string::npos, LastError().find("more than 100000 columns")) << LastError();
}

// Text tables: columns typed as numbers only where no value changes by it, a
// ".csvt" beside the file naming its types, text that is not UTF-8 read as
// code page 1252, and quotes that never close refused with their line.
TEST_F(GdbHardening, TextTablesTypeTheirColumnsAndKeepEveryCharacter) {
  const std::string folder = m_dir + "/typed";
  fs::create_directories(folder);
  auto write = [&](const std::string& file, const std::string& text) {
    std::ofstream(folder + "/" + file, std::ios::binary) << text;
  };
  // Each column tries one rule. 3000000000 exceeds 32 bits, so BIG is a 64-bit integer. CODE and
  // SIGNED stay text because 01 and +1 would lose a character as numbers. HUGE has 21 digits, more
  // than 64 bits hold, and BLANK has no value to judge by. The empty SEQ in the last row does not
  // stop that column from being numeric.
  write("kinds.csv",
        "SEQ,BIG,REAL,CODE,SIGNED,EXP,HUGE,BLANK,NAME\n"
        "1,1,1.5,01,+1,1e5,123456789012345678901,,a\n"
        "10,3000000000,-2,1,2,2,1,,\"b, \"\"c\"\"\"\n"
        ",-4,.5,2,3,3,1,,d\n");
  // By itself 01 would make column A text, as CODE above; the declared Integer overrides that.
  write("declared.csv", "A,B,C\n01,2.5,x\n");
  write("declared.csvt", "\"Integer\",\"Real(10.2)\",\"String\"\n");
  // The literals are split because a hex escape takes in every hex digit that follows: in \xE9al
  // the a would become part of the escape.
  write("latin.csv", std::string("NAME,CAF\xC9\n") + "Montr\xE9" + "al,\xA3" + "5\n");
  write("utf8.csv",
        "NAME\nMontr\xC3\xA9"
        "al\n");
  write("open.csv", "NAME,X\na,1\n\"b,2\nc,3\n");
  write("stray.csv", "NAME,X\na,1\n\"b\"x,2\n");
  write("wrongcsvt.csv", "A\n1\nabc\n");
  write("wrongcsvt.csvt", "Integer\n");
  CComPtr<IFeatureWorkspace> fws = Open(CLSID_TextFileWorkspaceFactory, folder);
  ASSERT_TRUE(fws);
  auto open = [&](const wchar_t* name) {
    CComPtr<ITable> t;
    EXPECT_EQ(S_OK, fws->OpenTable(CComBSTR(name), &t)) << LastError();
    return t;
  };
  // Starts from the OID type, which no column is expected to have, so a field that is not found
  // fails the comparison instead of passing by chance.
  auto typeOf = [](ITable* t, const wchar_t* field) {
    CComPtr<IFields> fields;
    t->get_Fields(&fields);
    LONG i = -1;
    fields->FindField(CComBSTR(field), &i);
    CComPtr<IField> f;
    fields->get_Field(i, &f);
    veskFieldType type = veskFieldTypeOID;
    if (f) f->get_Type(&type);
    return type;
  };
  // Reads one column of all rows in file order, so index 0 is the first line after the names.
  auto values = [](ITable* t, const wchar_t* field) {
    std::vector<CComVariant> out;
    CComPtr<IFields> fields;
    t->get_Fields(&fields);
    LONG i = -1;
    fields->FindField(CComBSTR(field), &i);
    CComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, t->Search(nullptr, VARIANT_FALSE, &cursor)) << LastError();
    for (CComPtr<IRow> row; cursor && cursor->NextRow(&row) == S_OK; row.Release()) {
      CComVariant v;
      row->get_Value(i, &v);
      out.push_back(v);
    }
    return out;
  };

  CComPtr<ITable> kinds = open(L"kinds");
  ASSERT_TRUE(kinds);
  const std::pair<const wchar_t*, veskFieldType> types[] = {
      {L"SEQ", veskFieldTypeInteger}, {L"BIG", veskFieldTypeBigInteger}, {L"REAL", veskFieldTypeDouble},
      {L"CODE", veskFieldTypeString}, {L"SIGNED", veskFieldTypeString},  {L"EXP", veskFieldTypeDouble},
      {L"HUGE", veskFieldTypeString}, {L"BLANK", veskFieldTypeString},   {L"NAME", veskFieldTypeString}};
  for (const auto& [field, type] : types)
    EXPECT_EQ(type, typeOf(kinds, field)) << std::string(field, field + wcslen(field));
  std::vector<CComVariant> seq = values(kinds, L"SEQ");
  // An ASSERT, since the lines below index into the vector and must not run when rows are missing.
  ASSERT_EQ(3u, seq.size());
  EXPECT_EQ(CComVariant(10), seq[1]);
  EXPECT_EQ(VT_NULL, seq[2].vt);  // an empty number is no value
  EXPECT_EQ(CComVariant(L"01"), values(kinds, L"CODE")[0]);
  EXPECT_EQ(CComVariant(1e5), values(kinds, L"EXP")[0]);  // an exponent names its double exactly
  EXPECT_EQ(CComVariant(L"b, \"c\""), values(kinds, L"NAME")[1]);
  // Rows ordered as numbers.
  CComPtr<IQueryFilter> order = Make<IQueryFilter>(CLSID_QueryFilter);
  // The ordering travels inside the where clause. The row without a number is filtered out,
  // leaving 1 and 10, and SEQ is read at index 1 of the row.
  order->put_WhereClause(CComBSTR(L"SEQ IS NOT NULL ORDER BY SEQ DESC"));
  CComPtr<ICursor> cursor;
  ASSERT_EQ(S_OK, kinds->Search(order, VARIANT_FALSE, &cursor)) << LastError();
  CComPtr<IRow> first;
  ASSERT_EQ(S_OK, cursor->NextRow(&first));
  CComVariant top;
  first->get_Value(1, &top);
  EXPECT_EQ(CComVariant(10), top);

  CComPtr<ITable> declared = open(L"declared");
  ASSERT_TRUE(declared);
  EXPECT_EQ(veskFieldTypeInteger, typeOf(declared, L"A"));
  EXPECT_EQ(veskFieldTypeDouble, typeOf(declared, L"B"));
  EXPECT_EQ(veskFieldTypeString, typeOf(declared, L"C"));

  CComPtr<ITable> latin = open(L"latin");
  ASSERT_TRUE(latin);
  // The byte E9 alone is not UTF-8 but is é in code page 1252. Column names are decoded the same
  // way, so CAFÉ is found by its accented name.
  EXPECT_EQ(CComVariant(L"Montr\u00e9al"), values(latin, L"NAME")[0]);
  EXPECT_EQ(CComVariant(L"\u00a35"), values(latin, L"CAF\u00c9")[0]);
  EXPECT_EQ(CComVariant(L"Montr\u00e9al"), values(open(L"utf8"), L"NAME")[0]);

  const std::pair<const wchar_t*, const char*> refused[] = {
      {L"open", "the quote opened on line 3 is never closed"},
      {L"stray", "on line 3 the quoted value opened on line 3 is followed by text"},
      {L"wrongcsvt", "on line 3 the value 'abc' of column 'A' is not the number its .csvt file says"}};
  for (const auto& [name, why] : refused) {
    CComPtr<ITable> t;
    EXPECT_EQ(VESK_E_GDB_DAMAGED_TABLE, fws->OpenTable(CComBSTR(name), &t)) << why;
    EXPECT_NE(std::string::npos, LastError().find(why)) << LastError();
  }
}

// Text table values come back as they are written, or the file is refused
// naming the line: whole numbers beyond 32 bits as 64-bit integers, decimals a
// double would change (too many digits, too large, or beside such a whole
// number) as text, a NUL byte and a stray byte in a UTF-8 file refused.
TEST_F(GdbHardening, TextTableValuesAreNeverChangedInSilence) {
  const std::string folder = m_dir + "/exact";
  fs::create_directories(folder);
  auto write = [&](const std::string& file, const std::string& text) {
    std::ofstream(folder + "/" + file, std::ios::binary) << text;
  };
  // A 1 with 400 zeros is far beyond the largest double, about 1.8e308, and would turn into
  // infinity.
  const std::string huge = "1" + std::string(400, '0') + ".5";
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; it would become
  // 9007199254740992. ID keeps it as a 64-bit integer, but MIXED also has 1.5, and since neither
  // number type holds both, it is text. PRICE may be a double, for 12.50 and 12.5 are the same
  // value.
  write("numbers.csv",
        "ID,MIXED,PI,HUGE,PRICE\n"
        "9007199254740993,9007199254740993,3.14159265358979323846," +
            huge +
            ",12.50\n"
            "-9223372036854775808,1.5,2.5,1.5,3\n");
  // The three files fix how a mixed file is judged. Two good UTF-8 sequences against one stray
  // byte, or one against one, make it a UTF-8 file with an error, which is refused. In latin.csv
  // two stray bytes outweigh one good pair, so it is read as code page 1252 and the pair becomes
  // two characters.
  write("mostlyutf8.csv", "NAME\nZ\xC3\xBCrich\nGen\xC3\xA8ve\nK\xF6ln\n");
  write("even.csv", "NAME\nZ\xC3\xBCrich\nK\xF6ln\n");
  write("latin.csv", "NAME\nK\xF6ln\nM\xFCnchen\n\xC3\xBC\n");  // one pair that reads as UTF-8 by chance
  using namespace std::string_literals;
  write("nul.csv", "NAME,X\na,1\n\"b\nc\0d\",2\n"s);
  write("nulname.csv", "NAME,X\0Y\na,1\n"s);
  CComPtr<IFeatureWorkspace> fws = Open(CLSID_TextFileWorkspaceFactory, folder);
  ASSERT_TRUE(fws);
  auto column = [](ITable* t, const wchar_t* field, veskFieldType* type) {
    std::vector<CComVariant> out;
    CComPtr<IFields> fields;
    t->get_Fields(&fields);
    LONG i = -1;
    fields->FindField(CComBSTR(field), &i);
    CComPtr<IField> f;
    fields->get_Field(i, &f);
    *type = veskFieldTypeOID;
    if (f) f->get_Type(type);
    CComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, t->Search(nullptr, VARIANT_FALSE, &cursor)) << LastError();
    for (CComPtr<IRow> row; cursor && cursor->NextRow(&row) == S_OK; row.Release()) {
      CComVariant v;
      row->get_Value(i, &v);
      out.push_back(v);
    }
    return out;
  };
  // Type and value are set by hand, so the expected variants are certain to be VT_I8.
  CComVariant big, least;
  big.vt = least.vt = VT_I8;
  big.llVal = 9007199254740993LL;
  least.llVal = std::numeric_limits<long long>::min();
  struct Case {
    const wchar_t *table, *field;
    veskFieldType type;
    std::vector<CComVariant> values;
  };
  const Case cases[] = {
      {L"numbers", L"ID", veskFieldTypeBigInteger, {big, least}},
      {L"numbers", L"MIXED", veskFieldTypeString, {CComVariant(L"9007199254740993"), CComVariant(L"1.5")}},
      {L"numbers", L"PI", veskFieldTypeString, {CComVariant(L"3.14159265358979323846"), CComVariant(L"2.5")}},
      {L"numbers", L"HUGE", veskFieldTypeString, {CComVariant(Wide(huge).c_str()), CComVariant(L"1.5")}},
      {L"numbers", L"PRICE", veskFieldTypeDouble, {CComVariant(12.5), CComVariant(3.0)}},
      {L"latin",
       L"NAME",
       veskFieldTypeString,
       {CComVariant(L"K\u00f6ln"), CComVariant(L"M\u00fcnchen"), CComVariant(L"\u00c3\u00bc")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field, c.field + wcslen(c.field)));
    CComPtr<ITable> t;
    ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(c.table), &t)) << LastError();
    veskFieldType type;
    const std::vector<CComVariant> values = column(t, c.field, &type);
    EXPECT_EQ(c.type, type);
    // Stops before the loop below would index past the end of the shorter list.
    ASSERT_EQ(c.values.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // The variant's type is compared as well as its value, so a number that came back as text,
      // or in a narrower type, is caught and shown.
      EXPECT_EQ(c.values[i].vt, values[i].vt) << i;
      EXPECT_TRUE(c.values[i] == values[i]) << i;
    }
  }

  // Each message names line and column, with columns counted from 1. A NUL in a name is reported
  // by the column's number, as the name itself cannot be shown whole.
  const std::pair<const wchar_t*, const char*> refused[] = {
      {L"mostlyutf8", "on line 4 the value of column 'NAME' is not UTF-8, though the rest of the file is"},
      {L"even", "on line 3 the value of column 'NAME' is not UTF-8, though the rest of the file is"},
      {L"nul", "on line 3 the value of column 'NAME' holds a NUL byte"},
      {L"nulname", "on line 1 the name of column 2 holds a NUL byte"}};
  for (const auto& [name, why] : refused) {
    CComPtr<ITable> t;
    EXPECT_EQ(VESK_E_GDB_DAMAGED_TABLE, fws->OpenTable(CComBSTR(name), &t)) << why;
    EXPECT_NE(std::string::npos, LastError().find(why)) << LastError();
  }
}

}  // namespace
