// Loading VPF databases into VPF catalogs: libraries, tiles and feature
// classes from databases the fixture writer makes, read back with GDAL.
#include "helpers.h"

#include "fixtures.h"

#include <algorithm>
#include <filesystem>

using namespace oxcore_test;
using namespace ox::fixtures;
namespace fs = std::filesystem;

namespace {

constexpr LONG kInfo = veskGPMessageTypeInformative, kStop = veskGPMessageTypeProcessStop,
               kWarning = veskGPMessageTypeWarning, kError = veskGPMessageTypeError, kAbort = veskGPMessageTypeAbort;

// The order of these names is the order of the "|"-separated parts in each expected row, and a
// null field reads as "null". Changing the list means rewriting the expected strings of each test
// that calls Catalog().
const std::vector<const wchar_t*> kCatalogFields = {L"PRODUCT", L"LIBRARY", L"SCALE", L"TILE_ID"};
const std::vector<const wchar_t*> kCompanionFields = {L"PRODUCT",  L"PATH",    L"LIBRARY", L"COVERAGE",   L"FEAT_CLS",
                                                      L"COV_DESC", L"FC_DESC", L"FC_TYPE", L"GEOSYM_PID", L"FAC_CODES"};

// Keeps only the events of sink "v" with the given message type, in the order they were recorded,
// so errors and warnings can be checked apart from progress texts.
std::vector<std::string> Texts(const Recorder& rec, LONG type) {
  std::vector<std::string> out;
  for (const Event& e : rec.events())
    if (e.sink == "v" && e.type == type) out.push_back(Narrow(e.text));
  return out;
}

// Each test runs once per workspace kind. The databases go into their own "data" folder below the
// temporary one, so a test can hand that folder to the loader while the workspace is made from its
// parent.
class VpfLoading : public ::testing::TestWithParam<WsKind> {
 protected:
  void SetUp() override {
    RegisterCore();
    std::string why;
    // FAIL() returns from SetUp as a fatal failure, and googletest then leaves out the test body,
    // so no test runs with a null ws or manager.
    if (!KindReady(GetParam(), &why)) FAIL() << why;
    data = dir.path + "/data";
    fs::create_directories(data);
    ws = MakeWorkspace(GetParam(), dir.path, &wsPath);
    manager = NewDataManager();
  }
  // An empty folder is accepted and gives a catalog without rows, which the last test then fills
  // through Load().
  HRESULT Create(const std::string& folder, const wchar_t* name, ITrackCancel* tracker = nullptr) {
    return manager->CreateCatalog(ws, veskOXCatalogVPF, CComBSTR(Widen(folder).c_str()), CComBSTR(name), VARIANT_FALSE,
                                  VARIANT_FALSE, tracker);
  }
  HRESULT Load(const std::string& folder, const wchar_t* name, VARIANT_BOOL recursive = VARIANT_TRUE,
               ITrackCancel* tracker = nullptr) {
    CComQIPtr<IDataManager2> manager2(manager);
    return manager2->LoadCatalogEx(Table(name), CComBSTR(Widen(folder).c_str()), veskOXCatalogVPF, recursive, tracker);
  }
  // A function that returns a value can't use ASSERT_*, so a failed open is recorded and a null
  // table is returned. The test goes on with that null.
  CComPtr<ITable> Table(const wchar_t* name) {
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> table;
    EXPECT_EQ(S_OK, fws->OpenTable(CComBSTR(name), &table));
    return table;
  }
  std::vector<std::string> Catalog(const wchar_t* name = L"vpf") { return TableRows(ws, name, kCatalogFields); }
  // The companion table holds one row per feature class and is named after its catalog with
  // "_features" added: "vpf" goes with "vpf_features", "cancelled" with "cancelled_features".
  std::vector<std::string> Companion(const wchar_t* name = L"vpf_features") {
    return TableRows(ws, name, kCompanionFields);
  }
  TempDir dir;
  std::string data, wsPath;
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

}  // namespace

// Loads two databases in one call that differ in byte order, letter case and tiling, then checks
// the rows, the messages and, where GDAL's tool is there, the shapes.
TEST_P(VpfLoading, LibrariesTilesAndFeatureClassesOfBothByteOrders) {
  VpfDatabase vmap;
  vmap.name = "vmaplv1";
  // The library rference is well formed but must get no row in either table; only lib1 shows up in
  // the expected lists.
  vmap.libraries = {SampleLibrary("lib1", 10, 20, 11, 21.5), SampleLibrary("rference", 0, 0, 1, 1)};
  const std::string vmapFolder = WriteVpfDatabase(data, vmap);
  VpfDatabase dnc;
  dnc.name = "dnc17";
  dnc.bigEndian = true;
  dnc.upperCase = true;
  VpfLibrary coastal = SampleLibrary("coa17b", 30, -5, 32, -4);
  coastal.productType = "DNC";
  // Keeps just the first coverage, which is why coa17b has the two trans feature classes and no
  // hydro ones below.
  coastal.coverages.resize(1);
  // Tile 1 spans the whole world and is expected to yield no catalog row; tiles 2 and 3 get one
  // each. A library without tiles, such as lib1, gets a single row with a null TILE_ID and the
  // library's own extent.
  coastal.tiles = {{1, -180, -90, 180, 90}, {2, 30, -5, 31, -4}, {3, 31, -5, 32, -4}};
  dnc.libraries = {coastal};
  // This database lies one folder deeper than the first, while Create() is given only data, so
  // finding it depends on the search going into sub-folders.
  const std::string dncFolder = WriteVpfDatabase(data + "/deeper", dnc);

  // The recorder has to exist before Create() runs, or the messages checked below would be missed.
  Recorder rec(manager, true, false);
  ASSERT_EQ(S_OK, Create(data, L"vpf"));
  EXPECT_TRUE(Texts(rec, kError).empty());
  EXPECT_TRUE(Texts(rec, kWarning).empty());
  EXPECT_EQ(kStop, rec.Types().back());
  EXPECT_EQ((std::vector<std::string>{"DNC$DNC Coastal|coa17b|100000|2", "DNC$DNC Coastal|coa17b|100000|3",
                                      "VMAP$VMAP Level 1|lib1|250000|null"}),
            Catalog());
  const std::string vmapPath = vmapFolder + "/", dncPath = dncFolder + "/";
  EXPECT_EQ((std::vector<std::string>{
                "DNC$DNC Coastal|" + dncPath + "|coa17b|trans|railrdl|Transportation|Railroad Line|l|5|Nothing",
                "DNC$DNC Coastal|" + dncPath + "|coa17b|trans|roadl|Transportation|Road Line|l|5|Nothing",
                "VMAP$VMAP Level 1|" + vmapPath + "|lib1|hydro|lakea|Hydrography|Lake Area|a|2|Nothing",
                "VMAP$VMAP Level 1|" + vmapPath + "|lib1|hydro|watrcrsl|Hydrography|Water Course Line|l|2|Nothing",
                "VMAP$VMAP Level 1|" + vmapPath + "|lib1|trans|railrdl|Transportation|Railroad Line|l|2|Nothing",
                "VMAP$VMAP Level 1|" + vmapPath + "|lib1|trans|roadl|Transportation|Road Line|l|2|Nothing"}),
            Companion());
  // One text per library (the database folder) and one per feature class.
  const std::vector<std::string> info = Texts(rec, kInfo);
  const std::string hint = Narrow(CoreString(1));
  // Two, although only lib1 is catalogued: rference lies in the same database and is announced as
  // well.
  EXPECT_EQ(2, std::count(info.begin(), info.end(), vmapPath + hint));
  EXPECT_EQ(1, std::count(info.begin(), info.end(), vmapPath + "lib1:trans/roadl" + hint));

  if (!OgrInfoAvailable()) return;
  // Lets go of the fixture's workspace before another reader opens the same path. Catalog(),
  // Companion() and Table() all need ws, so they can't be called after this.
  ws.Release();
  std::vector<OgrRow> rows = OgrRows(wsPath, LayerName(GetParam(), "vpf"));
  ASSERT_EQ(3u, rows.size());
  struct Box {
    std::string tile;
    double xmin, ymin, xmax, ymax;
  };
  // The tool prints a null field as "(null)", unlike the "null" of TableRows. The first box is the
  // extent of lib1, the other two are the tiles of coa17b.
  const Box boxes[] = {{"(null)", 10, 20, 11, 21.5}, {"2", 30, -5, 31, -4}, {"3", 31, -5, 32, -4}};
  for (const Box& box : boxes) {
    // Rows are looked up by tile, so their order in the layer doesn't matter. The ASSERT that
    // follows must come before row is dereferenced.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const OgrRow& r) { return r.Get("TILE_ID") == box.tile; });
    ASSERT_NE(rows.end(), row) << box.tile;
    EXPECT_TRUE(row->hasShape);
    EXPECT_NEAR(box.xmin, row->xmin, 1e-6) << box.tile;
    EXPECT_NEAR(box.ymin, row->ymin, 1e-6) << box.tile;
    EXPECT_NEAR(box.xmax, row->xmax, 1e-6) << box.tile;
    EXPECT_NEAR(box.ymax, row->ymax, 1e-6) << box.tile;
  }
}

TEST_P(VpfLoading, FailuresSkipTheirLibraryOrDatabaseAndNothingOutsideIsRead) {
  // A library without "grt" abandons its database; the next database loads.
  VpfDatabase broken;
  broken.name = "a_broken";
  VpfLibrary noGrt = SampleLibrary("nogrt", 0, 0, 1, 1);
  noGrt.writeGrt = false;
  // The library "after" has nothing wrong with it. Its absence from the expected rows shows that
  // the whole database is given up, not just nogrt.
  broken.libraries = {noGrt, SampleLibrary("after", 1, 1, 2, 2)};
  const std::string brokenFolder = WriteVpfDatabase(data, broken);

  VpfDatabase good;
  good.name = "b_good";
  VpfLibrary empty = SampleLibrary("nocovs", 5, 5, 6, 6);
  empty.coverages.clear();  // "cat" lists nothing: the catalog row all the same
  VpfLibrary noFca = SampleLibrary("nofca", 6, 6, 7, 7);
  // A coverage without feature classes: nofca keeps its catalog row and adds nothing to the
  // companion table.
  noFca.coverages = {{"bare", "Bare Coverage", {}}};
  VpfLibrary nad = SampleLibrary("nad", 7, 7, 8, 8);
  // With this datum the library is left out without an error or a warning. The "wGe" below is
  // accepted, so the datum is compared without regard to case.
  nad.datum = "NAS";
  VpfLibrary mixedCase = SampleLibrary("wge", 8, 8, 9, 9);
  mixedCase.datum = "wGe";
  mixedCase.coverages.clear();
  good.libraries = {empty, noFca, nad, mixedCase};
  WriteVpfDatabase(data, good);

  // Names that would leave the database folder, and a null extent.
  VpfDatabase odd;
  odd.name = "c_odd";
  odd.libraries = {SampleLibrary("inside", 9, 9, 10, 10)};
  const std::string oddFolder = WriteVpfDatabase(data, odd);
  // Replaces the library table the fixture wrote. The first name resolves to a real library of
  // b_good, so following it would add a second nocovs row. The third row has a null xmin, which
  // costs the library its shape but not its row.
  WriteVpfTable(oddFolder + "/lat", "Library Attribute Table",
                {{"id", 'I', 1, "id"},
                 {"library_name", 'T', 16, "library_name"},
                 {"xmin", 'F', 1, "xmin"},
                 {"ymin", 'F', 1, "ymin"},
                 {"xmax", 'F', 1, "xmax"},
                 {"ymax", 'F', 1, "ymax"}},
                {{int32_t(1), std::string("../b_good/nocovs"), 0.0, 0.0, 1.0, 1.0},
                 {int32_t(2), std::string(".."), 0.0, 0.0, 1.0, 1.0},
                 {int32_t(3), std::string("inside"), std::monostate{}, 9.0, 10.0, 10.0}});
  // The second entry says "TRANS" while the expected rows say "trans", so the coverage is found in
  // spite of its case. Its null description gives a null COV_DESC and one warning.
  WriteVpfTable(
      oddFolder + "/inside/cat", "Coverage Attribute Table",
      {{"id", 'I', 1, "id"}, {"coverage_name", 'T', 16, "coverage_name"}, {"description", 'T', 50, "description"}},
      {{int32_t(1), std::string("../../b_good/x"), std::string("Escape")},
       {int32_t(2), std::string("TRANS"), std::monostate{}}});
  // A scale that is no number.
  WriteVpfTable(oddFolder + "/inside/lht", "Library Header Table",
                {{"id", 'I', 1, "id"},
                 {"product_type", 'T', 12, "product_type"},
                 {"scale", 'T', 10, "scale"},
                 {"description", 'T', 20, "description"}},
                {{int32_t(1), std::string("VMAP2"), std::string("1:50K"), std::string("Inside")}});

  Recorder rec(manager, true, false);
  ASSERT_EQ(S_OK, Create(data, L"vpf"));
  // Exactly one error is expected. It names the database's dht and the folder of the library that
  // failed.
  EXPECT_EQ((std::vector<std::string>{Narrow(CoreString(13)) + " Dataset:" + brokenFolder + "/dht" +
                                      " Library:" + brokenFolder + "/nogrt"}),
            Texts(rec, kError));
  EXPECT_EQ((std::vector<std::string>{"VMAP$VMAP Level 1|nocovs|250000|null", "VMAP$VMAP Level 1|nofca|250000|null",
                                      "VMAP$VMAP Level 1|wge|250000|null", "VMAP$VMAP Level 2|inside|null|null"}),
            Catalog());
  EXPECT_EQ(
      (std::vector<std::string>{"VMAP$VMAP Level 2|" + oddFolder +
                                    "/|inside|trans|railrdl|null|Railroad "
                                    "Line|l|3|Nothing",
                                "VMAP$VMAP Level 2|" + oddFolder + "/|inside|trans|roadl|null|Road Line|l|3|Nothing"}),
      Companion());
  const std::vector<std::string> warnings = Texts(rec, kWarning);
  auto warned = [&](const std::string& part) {
    return std::any_of(warnings.begin(), warnings.end(),
                       [&](const std::string& w) { return w.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(warned("\"../b_good/nocovs\"")) << ::testing::PrintToString(warnings);
  // The closing quote matters: without it this text would also match the warning about
  // "../b_good/nocovs".
  EXPECT_TRUE(warned("\"..\"")) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warned("\"../../b_good/x\"")) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warned("\"1:50K\"")) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warned("\"description\"")) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warned("\"xmin, xmax, ymin or ymax\"")) << ::testing::PrintToString(warnings);
  // One warning for each of the six conditions above. The exact count also shows that nogrt, nad
  // and the empty libraries add none.
  EXPECT_EQ(6u, warnings.size()) << ::testing::PrintToString(warnings);

  if (!OgrInfoAvailable()) return;
  ws.Release();
  // Only "inside", whose extent has a null in it, may lack a shape; the other libraries must have
  // one.
  for (const OgrRow& row : OgrRows(wsPath, LayerName(GetParam(), "vpf")))
    EXPECT_EQ(row.Get("LIBRARY") != "inside", row.hasShape) << row.Get("LIBRARY");
}

TEST_P(VpfLoading, ProductsScalesAndLibrariesNeverCatalogued) {
  struct Case {
    const char* library;
    const char* productType;
    int32_t scale;
    const char* row;  // PRODUCT|LIBRARY|SCALE of the catalog row; nullptr: refused
    int pid;
  };
  // With scale 0 the expected SCALE follows from the product or, for DNC, from the start of the
  // library name: "a1" gives Approach and 25000, "x1" no level and 1. A scale that is given wins,
  // as "sc" keeps 250000. The name browse is refused under DNC but kept under VMAP1.
  const Case cases[] = {
      {"v0", "VMAP0", 0, "VMAP$VMAP Level 0|v0|1000000", 1},
      {"v2", "vmap2", 0, "VMAP$VMAP Level 2|v2|50000", 3},
      {"vx", "VMAP", 0, "VMAP$VMAP Level 0|vx|1000000", 1},
      {"vl", "VMAPL", 0, "VMAP$VMAP Level 0|vl|1000000", 1},
      {"v3", "VMAP3", 0, nullptr, 0},
      {"t3", "TOD3", 0, nullptr, 0},
      {"t4", "TOD4", 0, "TOD$TOD Level 4|t4|1", 22},
      {"uv", "UVMAP", 0, "VMAP$UVMAP|uv|25000", 4},
      {"meds", "MEDS", 0, "DTOP$DTOP|meds|25000", 25},
      {"tads", "TADS", 0, "VITD$VITD|tads|25000", 9},
      {"h1", "DNC", 0, "DNC$DNC Harbor|h1|0", 5},
      {"a1", "DNC", 0, "DNC$DNC Approach|a1|25000", 5},
      {"coa1", "DNC", 0, "DNC$DNC Coastal|coa1|100000", 5},
      {"gen1", "DNC", 0, "DNC$DNC General|gen1|500000", 5},
      {"x1", "DNC", 0, "DNC$|x1|1", 5},
      {"BROWSE", "DNC", 0, nullptr, 0},
      {"browse", "VMAP1", 0, "VMAP$VMAP Level 1|browse|250000", 2},
      {"RFERENCE", "VMAP1", 0, nullptr, 0},
      {"ffd", "FFD", 0, "FFD$FFD|ffd|100000", 17},
      {"wvs", "WVS", 0, "WVS$WVS|wvs|1", 8},
      {"oth", "OTHER", 0, "OTHER$OTHER|oth|1", 0},
      {"sc", "DNC", 250000, "DNC$|sc|250000", 5},
  };
  // All cases share one database, so a refused library such as v3 must not keep the ones after it
  // from loading.
  VpfDatabase db;
  for (const Case& c : cases) {
    VpfLibrary lib = SampleLibrary(c.library, 0, 0, 1, 1);
    lib.productType = c.productType;
    lib.scale = c.scale;
    // One feature class per library gives one companion row each, so the list of pids matches the
    // catalog rows one to one.
    lib.coverages = {{"trans", "Transportation", {{"roadl", "L", "Road Line"}}}};
    db.libraries.push_back(lib);
  }
  WriteVpfDatabase(data, db);
  ASSERT_EQ(S_OK, Create(data, L"vpf"));
  std::vector<std::string> rows, pids;
  for (const Case& c : cases) {
    if (!c.row) continue;
    rows.push_back(std::string(c.row) + "|null");
    pids.push_back(std::string(c.library) + "|" + std::to_string(c.pid));
  }
  // TableRows is compared as sorted text, so the expected lists, built in case order, are sorted
  // first.
  std::sort(rows.begin(), rows.end());
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(rows, Catalog());
  EXPECT_EQ(pids, TableRows(ws, L"vpf_features", {L"LIBRARY", L"GEOSYM_PID"}));
}

TEST_P(VpfLoading, FoldersRecursionCancelsAndRefusals) {
  VpfDatabase db;
  VpfLibrary lib = SampleLibrary("lib1", 0, 0, 1, 1);
  db.libraries = {lib};
  const std::string dbFolder = WriteVpfDatabase(data + "/sub", db);
  ASSERT_EQ(S_OK, Create("", L"vpf"));

  // The field companions is the running total in the table after the step, not what the step adds.
  struct Step {
    std::string folder;
    VARIANT_BOOL recursive;
    HRESULT result;
    size_t companions;
  };
  // The steps build on each other and can't be reordered: one load of the database adds the sample
  // library's 4 feature classes, so the total goes 0, 4, 8 and stays at 8 when a folder is
  // refused.
  const Step steps[] = {
      {data, VARIANT_FALSE, S_OK, 0},      // the database lies one level down
      {data, VARIANT_TRUE, S_OK, 4},       // found below
      {dbFolder, VARIANT_FALSE, S_OK, 8},  // again: loading appends
      {data + "/none", VARIANT_TRUE, E_INVALIDARG, 8},
      {dbFolder + "/dht", VARIANT_TRUE, E_INVALIDARG, 8},
  };
  for (const Step& s : steps) {
    // A new recorder for each step, so the types checked below belong to this load alone.
    Recorder rec(manager, true, false);
    EXPECT_EQ(s.result, Load(s.folder, L"vpf", s.recursive)) << s.folder;
    EXPECT_EQ(s.companions, Companion().size()) << s.folder;
    // Finding no database is no failure: the load returns S_OK and ends with the usual stop
    // message.
    if (s.companions == 0) {
      EXPECT_EQ((std::vector<LONG>{kInfo, kInfo, kStop}), rec.Types()) << "messages 9, 10, 6";
    }
    if (FAILED(s.result)) {
      // Message 9, then the error that says why.
      ASSERT_EQ((std::vector<LONG>{kInfo, kError}), rec.Types());
      EXPECT_EQ(
          L"The data folder " + Widen(s.folder) + (fs::exists(s.folder) ? L" is not a folder." : L" does not exist."),
          rec.events().back().text);
    }
  }
  // A table that is no VPF catalog.
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, nullptr, CComBSTR(L"cells"), VARIANT_FALSE,
                                         VARIANT_FALSE, nullptr));
  // The table exists and opens, but it was created as a DTED catalog, so the load is refused.
  EXPECT_EQ(E_INVALIDARG, Load(data, L"cells"));

  // A stop heard after the second feature class: one abort per level left,
  // and every row written so far is saved.
  ASSERT_EQ(S_OK, Create("", L"cancelled"));
  StopAfter* stopper = nullptr;
  // Question 1: the folder search; 2: after the first feature class.
  CComPtr<ITrackCancel> tracker = StopAfter::Make(2, &stopper);
  Recorder rec(manager, true, false);
  ASSERT_EQ(S_OK, Load(dbFolder, L"cancelled", VARIANT_FALSE, tracker));
  const std::vector<LONG> types = rec.Types();
  EXPECT_EQ(4, std::count(types.begin(), types.end(), kAbort));
  EXPECT_EQ(kStop, types.back());
  // The library's catalog row is already there when the stop is heard, along with 2 of its 4
  // feature classes.
  EXPECT_EQ(1u, Catalog(L"cancelled").size());
  EXPECT_EQ(2u, Companion(L"cancelled_features").size());
}

// The last argument names each run after its workspace kind instead of a number. googletest needs
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Workspaces, VpfLoading, ::testing::Values(WsKind::GeoPackage, WsKind::FileGdb, WsKind::Remote),
                         [](const ::testing::TestParamInfo<WsKind>& p) { return KindName(p.param); });
