// The GeoSym rules store: finding the rules folder, loading the tables the
// code table names, rule sets, products and cursors by table name.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxtest.h>
#include <unistd.h>

#include <zembra/system.h>

#include <fstream>
#include <sstream>

#include "GSRules.h"
#include "Logger.h"
#include "OXGeoSymUtils.h"
#include "geosym_support.h"

using namespace geosym_test;

namespace {

// Fixture for tests that build a rules folder on disk, point the setting at it and then read it
// through a fresh CGSRules. The setting, the logger and the module handle belong to the process
// and not to the fixture, so SetUp and TearDown put them back around each test. The order within a
// test is fixed: write the files, call UseFolder, then Initialize.
class RulesStore : public ::testing::Test {
 protected:
  // Clears the folder setting, so that a test which sets none starts with the setting absent
  // instead of inheriting the folder of the test before it.
  void SetUp() override {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    RemoveSetting(L"Brondel\\Settings", L"GeoSymRulesPath");
  }
  // Runs also when an ASSERT has left the test body early, before the body's own clean-up, so the
  // module handle and the logger do not leak into the next test.
  void TearDown() override {
    Logger::UnInitialize();
    Logger::EnableDebug = false;
    SetGeoSymModuleInstance(nullptr);
  }
  // Takes effect for a store that looks up its folder afterwards, so it has to come before
  // Initialize or ReadDatabases.
  void UseFolder(const std::filesystem::path& folder) {
    SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", folder.wstring());
  }
  // Closes the logger before reading, so that the file is complete. Whatever the store logs after
  // this call is no longer captured, so a test calls it after the step it wants to see.
  std::wstring LogText() {
    Logger::UnInitialize();
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return Wide(ss.str());
  }
  // The ASSERT here leaves just this helper, not the calling test; a log that fails to open marks
  // the test as failed while its body runs on.
  void StartLog() {
    log = dir.path() / "geosym.log";
    ASSERT_TRUE(Logger::Initialize(log.wstring().c_str()));
    Logger::EnableDebug = true;
    // The flag is static and is used up by the first path lookup of the process. Without this
    // reset the expected log lines would depend on which tests ran earlier.
    CGSRules::s_bFirstRulesPathCall = true;  // as in a fresh process
  }
  // Lists the loaded tables in slot order. Unloaded slots are skipped, so the result shows order
  // and repeats but not gaps.
  std::vector<std::wstring> LoadedTableNames(const CGSRules& store) {
    std::vector<std::wstring> names;
    // Slot 0 holds the code table itself, so the tables it names start at 1.
    for (int i = 1; i < CGSRules::kTables; ++i)
      if (store.GetDatabase(i).IsLoaded()) names.push_back(store.GetDatabase(i).GetName());
    return names;
  }

  TempDir dir;
  // Empty until StartLog sets it, so LogText has something to read only after StartLog.
  std::filesystem::path log;
};

// Walks one well-formed folder through each way of asking the store: by slot, by rule set index,
// by name, as arrays, as property sets and through a cursor.
TEST_F(RulesStore, LoadsTablesRuleSetsAndProducts) {
  WriteRulesFolder(dir.path() / "rules");
  UseFolder(dir.path() / "rules");
  CGSRules store;
  store.Initialize();
  EXPECT_EQ((std::vector<std::wstring>{L"linesym.txt", L"attexp.txt", L"textchar.txt", L"areasym.txt"}),
            LoadedTableNames(store));
  // Rule sets are numbered apart from the tables: linesym.txt is table 1 and rule set 0,
  // areasym.txt is table 4 and rule set 1, and the two tables between them get no rule set.
  ASSERT_TRUE(store.GetRuleSet(0)->IsLoaded());
  EXPECT_STREQ(L"linesym.txt", store.GetRuleSet(0)->GetName());
  EXPECT_STREQ(L"Line symbology", store.GetRuleSet(0)->GetDescription());
  EXPECT_STREQ(L"areasym.txt", store.GetRuleSet(1)->GetName());
  // An index past the last rule set gives an object that is not loaded, not null, so callers test
  // IsLoaded. A lookup by name that finds no rule set gives null instead.
  EXPECT_FALSE(store.GetRuleSet(2)->IsLoaded());
  EXPECT_EQ(store.GetRuleSet(0), store.GetRuleSet(L"LINESYM.TXT"));
  // attexp.txt is loaded as a table, yet it is not a rule set, so the name lookup does not find
  // it.
  EXPECT_EQ(nullptr, store.GetRuleSet(L"attexp.txt"));

  CComVariant names, descriptions;
  store.GetRuleSetNames(&names, &descriptions);
  ASSERT_EQ(VT_ARRAY | VT_BSTR, names.vt);
  // Starts at -1 so that a failed call cannot pass for a result. The arrays count from 0, so an
  // upper bound of 1 means two rule sets.
  LONG upper = -1;
  SafeArrayGetUBound(names.parray, 1, &upper);
  EXPECT_EQ(1, upper);
  // Index 1 is the second element; names and descriptions run in parallel, so it describes
  // areasym.txt. The element is handed over as a copy, which the CComBSTR frees.
  LONG i = 1;
  CComBSTR second;
  SafeArrayGetElement(descriptions.parray, &i, &second);
  EXPECT_STREQ(L"Area symbology", second);

  // The property set maps a product's name to its number, held as a VT_I4.
  CComPtr<IPropertySet> products;
  ASSERT_EQ(S_OK, store.GetSymbologyProducts(CComBSTR(L"linesym.txt"), &products));
  LONG count = 0;
  products->get_Count(&count);
  EXPECT_EQ(2, count);
  CComVariant harbour;
  ASSERT_EQ(S_OK, products->GetProperty(CComBSTR(L"DNC Harbour"), &harbour));
  EXPECT_EQ(VT_I4, harbour.vt);
  EXPECT_EQ(5, harbour.lVal);
  // A name that matches no rule set is not an error: the call succeeds with an empty set. As count
  // still holds 2 from above, the 0 shows that it was written anew.
  CComPtr<IPropertySet> none;
  ASSERT_EQ(S_OK, store.GetSymbologyProducts(CComBSTR(L"LINESYM.TXT"), &none));  // products compare exactly
  none->get_Count(&count);
  EXPECT_EQ(0, count);

  CComPtr<IPropertySet> rules;
  ASSERT_EQ(S_OK, store.GetSymbologyRules(&rules));
  rules->get_Count(&count);
  EXPECT_EQ(2, count);
  EXPECT_EQ(E_POINTER, store.GetSymbologyRules(nullptr));

  // Query hands back a cursor that the caller owns, hence the unique_ptr. The table name is
  // matched without regard to case, and the cursor can be read at once, without a step to the
  // first row.
  CGSRulesCursor* cursor = nullptr;
  ASSERT_EQ(S_OK, store.Query(cursor, L"CODE.TXT", L"attribute", L"pid"));
  std::unique_ptr<CGSRulesCursor> owned(cursor);
  EXPECT_STREQ(L"linesym.txt", owned->GetValue(L"file"));
  // A failed query sets the caller's pointer to null. The earlier cursor is held by owned, so
  // overwriting the raw pointer loses nothing.
  EXPECT_EQ(E_FAIL, store.Query(cursor, L"nosuch.txt", nullptr, nullptr));
  EXPECT_EQ(nullptr, cursor);
}

// Just a repeat that directly follows its twin is dropped. Of missing, a, a, b, a the first cannot
// be read, the second a equals the entry before it, and the last a follows b and so is loaded
// again.
TEST_F(RulesStore, CodeTableOrderRepeatsAndMissingFiles) {
  const auto rules = dir.path() / "rules";
  std::filesystem::create_directories(rules);
  WriteFile(rules / "code.txt", Table("code.txt", "c", {"file=T,1,File,"}, {"missing.txt|", "a|", "a|", "b|", "a|"}));
  WriteFile(rules / "a", Table("a", "first", {"id=I,1,Id,"}, {"1|"}));
  WriteFile(rules / "b", Table("b", "second", {"id=I,1,Id,"}, {"1|"}));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"a"}), LoadedTableNames(store));
}

// The "sym" in a table's name is matched in lower case, unlike the lookup of a rule set by name,
// which ignores case. Of the two tables here the first alone becomes a rule set, so index 1 stays
// unloaded.
TEST_F(RulesStore, RuleSetsOnlyFromSymTablesInTheirCase) {
  const auto rules = dir.path() / "rules";
  std::filesystem::create_directories(rules);
  WriteFile(rules / "code.txt", Table("code.txt", "c", {"file=T,1,File,"}, {"pointsym.txt|", "areaSYM.txt|"}));
  WriteFile(rules / "pointsym.txt", Table("pointsym.txt", "points", {"id=I,1,Id,"}, {"1|"}));
  WriteFile(rules / "areaSYM.txt", Table("areaSYM.txt", "areas", {"id=I,1,Id,"}, {"1|"}));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  EXPECT_STREQ(L"pointsym.txt", store.GetRuleSet(0)->GetName());
  EXPECT_FALSE(store.GetRuleSet(1)->IsLoaded());
}

TEST_F(RulesStore, RelativeSettingIsReturnedAsWritten) {
  // The current folder belongs to the whole process. It is put back before the checks, and the
  // lookup itself has to happen while "rules" can be found from it.
  const auto previous = std::filesystem::current_path();
  std::filesystem::create_directories(dir.path() / "rel" / "rules");
  std::filesystem::current_path(dir.path() / "rel");
  SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", L"rules");
  CGSRules store;
  CComBSTR path;
  const HRESULT hr = store.GetRulesFilePath(&path);
  std::filesystem::current_path(previous);
  EXPECT_EQ(S_OK, hr);
  // The path is not made absolute, so whoever opens files with it depends on the current folder at
  // that time.
  EXPECT_STREQ(L"rules", path);
  EXPECT_EQ(E_POINTER, store.GetRulesFilePath(nullptr));
}

TEST_F(RulesStore, DefaultFolderBesideTheLibraryAndTheFirstCallDiagnostics) {
  // A copy of the library in a folder of its own, with "Rules" beside it.
  const auto libFolder = dir.path() / "lib";
  std::filesystem::create_directories(libFolder / "Rules");
  std::filesystem::copy_file(ox::test::BinDir() + "/OXGeoSymRenderer.so", libFolder / "OXGeoSymRenderer.so");
  // The default folder is derived from where the module handle was loaded, so the copy has to be
  // loaded from its new place and handed to SetGeoSymModuleInstance.
  HMODULE library = LoadLibraryW((libFolder / "OXGeoSymRenderer.so").wstring().c_str());
  ASSERT_NE(nullptr, library);
  SetGeoSymModuleInstance(library);
  StartLog();
  CGSRules store;
  CComBSTR path;
  EXPECT_EQ(S_OK, store.GetRulesFilePath(&path));
  EXPECT_EQ((libFolder / "Rules").wstring(), std::wstring(path));
  CComBSTR again;
  EXPECT_EQ(S_OK, store.GetRulesFilePath(&again));  // writes nothing the second time
  // Compares the whole log, so a line written by the second call would fail the test. With the
  // setting absent the first call logs two lines: the missing setting and the folder it chose.
  EXPECT_EQ(L"GeoSymRulesPath not found in registry\nrules path:  '" + (libFolder / "Rules").wstring() + L"'\n",
            LogText());
  // The handle is withdrawn before the library is freed, so the renderer does not keep a handle to
  // an unloaded module.
  SetGeoSymModuleInstance(nullptr);
  FreeLibrary(library);
}

// Both sources fail here: the setting names a folder that does not exist, and the library copy has
// no "Rules" beside it. The lookup then returns E_FAIL and leaves the path null.
TEST_F(RulesStore, NoUsableFolder) {
  SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", (dir.path() / "missing").wstring());
  const auto libFolder = dir.path() / "lib";
  std::filesystem::create_directories(libFolder);
  std::filesystem::copy_file(ox::test::BinDir() + "/OXGeoSymRenderer.so", libFolder / "OXGeoSymRenderer.so");
  HMODULE library = LoadLibraryW((libFolder / "OXGeoSymRenderer.so").wstring().c_str());
  ASSERT_NE(nullptr, library);
  SetGeoSymModuleInstance(library);
  StartLog();
  CGSRules store;
  CComBSTR path;
  EXPECT_EQ(E_FAIL, store.GetRulesFilePath(&path));
  EXPECT_EQ(nullptr, path.m_str);
  // Both attempts are logged in the order they are made, and the closing line still appears, with
  // an empty path.
  EXPECT_EQ(L"GeoSymRulesPath from registry does not exist:  '" + (dir.path() / "missing").wstring() +
                L"'\ndefault GeoSym rules path does not exist either:  '" + (libFolder / "Rules").wstring() +
                L"'\nrules path:  ''\n",
            LogText());
  // Having no folder makes ReadDatabases fail, whereas a folder without a code table gives S_OK
  // and a reported problem.
  EXPECT_EQ(E_FAIL, store.ReadDatabases());
  SetGeoSymModuleInstance(nullptr);
  FreeLibrary(library);
}

// Rule files are found whatever the case of their names on disk.
TEST_F(RulesStore, RuleFilesFoundWithoutRegardToCase) {
  const auto rules = dir.path() / "rules";
  std::filesystem::create_directories(rules);
  // The code table, the disk and the table's own first line spell these names differently on
  // purpose, so that the checks below can tell which spelling is used where.
  WriteFile(rules / "CODE.TXT", Table("code.txt", "c", {"file=T,1,File,"}, {"PntSym.TXT|", "sub/Areas.txt|"}));
  WriteFile(rules / "pntsym.txt", Table("pntsym.txt", "points", {"id=I,1,Id,"}, {"1|"}));
  std::filesystem::create_directories(rules / "sub");
  WriteFile(rules / "sub" / "AREAS.TXT", Table("areas.txt", "areas", {"id=I,1,Id,"}, {"1|"}));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  // The names come from the first line of each table, not from the code table: "sub/Areas.txt" is
  // found as AREAS.TXT and is known as areas.txt, without its subfolder.
  EXPECT_EQ((std::vector<std::wstring>{L"pntsym.txt", L"areas.txt"}), LoadedTableNames(store));
  EXPECT_STREQ(L"pntsym.txt", store.GetRuleSet(0)->GetName());
  // For a file that exists the path carries the spelling on disk, which a case-sensitive file
  // system needs to open it.
  EXPECT_EQ((rules / "sub" / "AREAS.TXT").wstring(), store.RulesFile(L"sub/areas.txt"));
  EXPECT_EQ((rules / "nosuch.txt").wstring(), store.RulesFile(L"nosuch.txt"));  // as joined, for the message
}

// A table name of the code table that leads out of the rules folder (an
// absolute path, a "..", a link to a file elsewhere) is refused and never
// read; names that stay inside load, also when the folder itself is a link.
TEST_F(RulesStore, TablesOutsideTheRulesFolderAreRefused) {
  namespace fs = std::filesystem;
  const fs::path real = dir.path() / "real", rules = dir.path() / "rules", elsewhere = dir.path() / "elsewhere";
  fs::create_directories(real / "sub");
  fs::create_directories(elsewhere);
  // The setting will name the link, while the files lie in its target. Comparing a resolved file
  // with the unresolved folder would refuse even inside.txt.
  fs::create_directory_symlink(real, rules);
  auto table = [](const std::string& name) { return Table(name, "t", {"id=I,1,Id,"}, {"1|"}); };
  WriteFile(real / "inside.txt", table("inside.txt"));
  WriteFile(real / "sub" / "deep.txt", table("deep.txt"));
  // The table calls itself alias.txt, so the loaded name shows that it was reached through the
  // link made next, which stays inside the folder.
  WriteFile(real / "target.txt", table("alias.txt"));
  fs::create_symlink("target.txt", real / "alias.txt");
  WriteFile(dir.path() / "outside.txt", table("outside.txt"));
  WriteFile(elsewhere / "far.txt", table("far.txt"));
  fs::create_symlink(dir.path() / "outside.txt", real / "link.txt");
  fs::create_directory_symlink(elsewhere, real / "away");
  const std::string absolute = (dir.path() / "outside.txt").string();
  // Nine entries, of which three load and six are refused. The last one, "../real/inside.txt",
  // ends at a file within the folder but is still refused, because its spelling climbs out;
  // link.txt and away/far.txt look harmless as spelled and are refused for where their links lead.
  WriteFile(real / "code.txt", Table("code.txt", "c", {"file=T,1,File,"},
                                     {"inside.txt|", "../outside.txt|", absolute + "|", "link.txt|", "away/far.txt|",
                                      "sub/deep.txt|", "sub/../../outside.txt|", "alias.txt|", "../real/inside.txt|"}));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  EXPECT_EQ((std::vector<std::wstring>{L"inside.txt", L"deep.txt", L"alias.txt"}), LoadedTableNames(store));
  const std::wstring code = (rules / "code.txt").wstring();
  std::vector<std::wstring> expected;
  // The problems follow the order of the code table. Each quotes the name as written there and the
  // folder as the setting gives it, not the link's target.
  for (const std::string& name :
       {std::string("../outside.txt"), absolute, std::string("link.txt"), std::string("away/far.txt"),
        std::string("sub/../../outside.txt"), std::string("../real/inside.txt")})
    expected.push_back(L"the table '" + Wide(name) + L"' named in '" + code + L"' lies outside the rules folder '" +
                       rules.wstring() + L"': not read");
  EXPECT_EQ(expected, store.GetProblems());
}

// The tables of one folder are bounded together, so that a folder of tables
// each under its own bound still loads within a gigabyte: the table that
// would take the folder over is refused by name, and the store goes on.
TEST_F(RulesStore, TheTablesOfAFolderAreBoundedTogether) {
  const auto rules = dir.path() / "rules";
  std::filesystem::create_directories(rules);
  // One row is 1024 bytes: 2 for "1|", 1021 for the text and 1 for the line end.
  const std::string row = "1|" + std::string(1021, 'x') + "\n";
  std::vector<std::string> named;
  for (int i = 0; i < 6; ++i) {
    const std::string file = "big" + std::to_string(i) + ".txt";
    named.push_back(file + "|");
    // Filled until one more row would pass the bound for a single table, so each file is within
    // its own limit and less than 1024 bytes short of it.
    std::string bytes = Table(file, "big", {"id=I,1,Id,", "text=T,1,Text,"}, {});
    while (bytes.size() + row.size() <= CTextFileDB::kMaxBytes) bytes += row;
    WriteFile(rules / file, bytes);
  }
  // Stands after the tables that are refused. It loads because a refused table does not count
  // towards the total, and the four large ones leave enough room for it.
  named.push_back("small.txt|");
  WriteFile(rules / "small.txt", Table("small.txt", "small", {"id=I,1,Id,"}, {"1|"}));
  WriteFile(rules / "code.txt", Table("code.txt", "c", {"file=T,1,File,"}, named));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  // Four tables of just under 4 MiB and the code table fit in 16 MiB, a fifth does not.
  EXPECT_EQ((std::vector<std::wstring>{L"big0.txt", L"big1.txt", L"big2.txt", L"big3.txt", L"small.txt"}),
            LoadedTableNames(store));
  const std::wstring code = (rules / "code.txt").wstring();
  std::vector<std::wstring> expected;
  for (int i = 4; i < 6; ++i)
    expected.push_back(L"'" + (rules / ("big" + std::to_string(i) + ".txt")).wstring() + L"' named in '" + code +
                       L"' not loaded: the tables of a rules folder hold at most 16 MiB together");
  EXPECT_EQ(expected, store.GetProblems());
}

// What a rules folder holds that the store cannot load is said with its file
// and column, and shown to the user once; the slots stay as before.
TEST_F(RulesStore, WhatCannotBeLoadedIsReportedWithFileAndColumn) {
  const auto rules = dir.path() / "rules";
  std::filesystem::create_directories(rules);
  std::vector<std::string> named;
  for (int i = 0; i < 11; ++i) {
    const std::string file = "t" + std::to_string(i) + ".txt";
    named.push_back(file + "|");
    WriteFile(rules / file, Table(file, "table", {"id=I,1,Id,"}, {"1|"}));
  }
  // The unreadable table comes second, after t0.txt. Nine tables still load, t0 to t8, so an entry
  // that cannot be read takes up no slot.
  named.insert(named.begin() + 1, "gone.txt|");
  WriteFile(rules / "code.txt", Table("code.txt", "c", {"file=T,1,File,"}, named));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  EXPECT_EQ(L"t8.txt", LoadedTableNames(store).back());
  const std::wstring code = (rules / "code.txt").wstring();
  EXPECT_EQ(
      (std::vector<std::wstring>{
          L"cannot read the table '" + (rules / "gone.txt").wstring() + L"' named in '" + code + L"'",
          L"'" + (rules / "t9.txt").wstring() + L"' named in '" + code + L"' not loaded: the store holds 9 tables",
          L"'" + (rules / "t10.txt").wstring() + L"' named in '" + code + L"' not loaded: the store holds 9 tables"}),
      store.GetProblems());

  // A rule table and the expression table short of a column.
  WriteFile(rules / "code.txt", Table("code.txt", "c", {"file=T,1,File,"}, {"pntsym.txt|", "attexp.txt|"}));
  // The row has twelve fields for the twelve columns listed, so the absent 'dispri' is the one
  // thing wrong with the table.
  WriteFile(rules / "pntsym.txt",
            Table("pntsym.txt", "points",
                  {"id=I,1,,", "pid=I,1,,", "fcode=T,1,,", "cov=T,1,,", "delin=I,1,,", "pointsym=T,1,,",
                   "linesym=T,1,,", "areasym=T,1,,", "orient=T,1,,", "labatt=T,1,,", "txrowid=T,1,,", "feadesc=T,1,,"},
                  {"1|5|BA040||1|0700||||||x"}));
  WriteFile(rules / "attexp.txt",
            Table("attexp.txt", "e", {"id=I,1,,", "cond_index=I,1,,", "att=T,1,,", "oper=I,1,,"}, {"1|1|DEPTH|1"}));
  CGSRules second;
  second.Initialize();
  // The rule set still exists, with no rules in it: a missing column drops the rules of the whole
  // table, not single rows.
  EXPECT_EQ(0, second.GetRuleSet(0)->GetRuleCount());
  EXPECT_EQ((std::vector<std::wstring>{
                L"'" + (rules / "pntsym.txt").wstring() + L"' has no column 'dispri': its rules are skipped",
                L"'" + (rules / "attexp.txt").wstring() + L"' has no column 'value': its expressions are skipped"}),
            second.GetProblems());
  // A folder without a code table: nothing loaded, and said.
  std::filesystem::create_directories(dir.path() / "empty");
  UseFolder(dir.path() / "empty");
  CGSRules third;
  EXPECT_EQ(S_OK, third.ReadDatabases());
  EXPECT_EQ((std::vector<std::wstring>{L"cannot read the code table '" + (dir.path() / "empty" / "code.txt").wstring() +
                                       L"'; no rules loaded"}),
            third.GetProblems());

  ::testing::internal::CaptureStderr();
  // Both problems go out as one message, with the prefix once and a line break between them. The
  // second call adds nothing to the captured text.
  second.ReportProblems();
  second.ReportProblems();  // once
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("GeoSym rules: '" + (rules / "pntsym.txt").string() + "' has no column 'dispri': its rules are skipped\n'" +
                (rules / "attexp.txt").string() + "' has no column 'value': its expressions are skipped\n",
            shown);
}

// A table cut before the ';' line that closes its column list loads as no
// rows, and rules whose delineation or display priority lie outside their
// range load as they are: both are said, with the file, among what the store
// reports.
TEST_F(RulesStore, CutTablesAndRulesOutOfRangeAreReported) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskCarto"));  // the palette's colours
  const auto rules = dir.path() / "rules";
  std::filesystem::create_directories(rules);
  WriteFile(rules / "code.txt", Table("code.txt", "c", {"file=T,1,File,"}, {"pntsym.txt|", "cut.txt|"}));
  // Written as plain text, since the point is to leave out the ';' line. The table ends while its
  // columns are still being listed.
  WriteFile(rules / "cut.txt", "cut.txt,a table cut short:\nid=I,1,Id,\nfcode=T,1,,\n");
  // Rule 2 has delineation 5, rule 3 has priority 12, and rule 4 is wrong in both but counts once,
  // which makes three. Rule 5, with 3 and 9, sits on the upper limits and is accepted.
  WriteFile(
      rules / "pntsym.txt",
      Table("pntsym.txt", "points",
            {"id=I,1,,", "pid=I,1,,", "fcode=T,1,,", "cov=T,1,,", "delin=I,1,,", "pointsym=T,1,,", "linesym=T,1,,",
             "areasym=T,1,,", "dispri=I,1,,", "orient=T,1,,", "labatt=T,1,,", "txrowid=T,1,,", "feadesc=T,1,,"},
            {"1|5|BA040||1||||5||||fine", "2|5|BA041||5||||5||||delineation", "3|5|BA042||1||||12||||priority",
             "4|5|BA043||0||||-1||||both", "5|5|BA044||3||||9||||fine"}));
  UseFolder(rules);
  CGSRules store;
  store.Initialize();
  // Loaded does not mean that there are rows: the cut table takes its slot and reports none.
  EXPECT_TRUE(store.GetDatabase(2).IsLoaded());
  EXPECT_EQ(0, store.GetDatabase(2).GetRows());
  EXPECT_EQ(5, store.GetRuleSet(0)->GetRuleCount());
  // The cut table is reported first although pntsym.txt precedes it in the code table: the range
  // check on the rules speaks after the tables have been read.
  EXPECT_EQ((std::vector<std::wstring>{
                L"'" + (rules / "cut.txt").wstring() +
                    L"' ends before the ';' line that closes its column list: it has no rows",
                L"'" + (rules / "pntsym.txt").wstring() +
                    L"' has 3 rules whose delineation lies outside 1 to 3 or display priority outside 0 to 9 (id 2, "
                    L"3, 4)"}),
            store.GetProblems());

  // The code table itself cut short: nothing to load, and said.
  WriteFile(rules / "code.txt", "code.txt,c:\nfile=T,1,File,\npntsym.txt|\n");
  CGSRules cut;
  cut.Initialize();
  EXPECT_FALSE(cut.GetRuleSet(0)->IsLoaded());
  EXPECT_EQ((std::vector<std::wstring>{L"'" + (rules / "code.txt").wstring() +
                                       L"' ends before the ';' line that closes its column list: it has no rows"}),
            cut.GetProblems());
}

// Without a rules folder nothing is read, from the root or elsewhere, and the
// store says why.
TEST_F(RulesStore, NoFolderLoadsNothingAndSaysSo) {
  RemoveSetting(L"Brondel\\Settings", L"GeoSymRulesPath");
  const auto libFolder = dir.path() / "lib";
  std::filesystem::create_directories(libFolder);
  std::filesystem::copy_file(ox::test::BinDir() + "/OXGeoSymRenderer.so", libFolder / "OXGeoSymRenderer.so");
  HMODULE library = LoadLibraryW((libFolder / "OXGeoSymRenderer.so").wstring().c_str());
  ASSERT_NE(nullptr, library);
  SetGeoSymModuleInstance(library);
  CGSRules store;
  store.Initialize();
  // With no folder the result is empty, not the bare name joined to an empty path, which could
  // point at the root or the current folder.
  EXPECT_EQ(L"", store.RulesFile(L"textjoin.txt"));
  EXPECT_EQ(L"", store.RulesFile(L"code.txt"));
  EXPECT_TRUE(LoadedTableNames(store).empty());
  // Checked on its own because LoadedTableNames starts at slot 1 and would not notice a loaded
  // code table.
  EXPECT_FALSE(store.GetDatabase(0).IsLoaded());
  EXPECT_EQ((std::vector<std::wstring>{L"no GeoSym rules folder: the setting GeoSymRulesPath is not set, and '" +
                                       (libFolder / "Rules").wstring() + L"' cannot be read either; no rules loaded"}),
            store.GetProblems());
  SetGeoSymModuleInstance(nullptr);
  FreeLibrary(library);
}

// Instance hands out the same object until Release. One Release clears the pointer although
// Instance was called twice, so calls are not counted, and a pointer kept from before must not be
// used afterwards.
TEST_F(RulesStore, SingletonIsGuarded) {
  CGSRules* first = CGSRules::Instance();
  EXPECT_EQ(first, CGSRules::Instance());
  CGSRules::Release();
  EXPECT_EQ(nullptr, CGSRules::m_CGSRules);
}

}  // namespace
