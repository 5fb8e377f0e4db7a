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

class RulesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    RemoveSetting(L"Brondel\\Settings", L"GeoSymRulesPath");
  }
  void TearDown() override {
    Logger::UnInitialize();
    Logger::EnableDebug = false;
    SetGeoSymModuleInstance(nullptr);
  }
  void UseFolder(const std::filesystem::path& folder) {
    SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", folder.wstring());
  }
  std::wstring LogText() {
    Logger::UnInitialize();
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return Wide(ss.str());
  }
  void StartLog() {
    log = dir.path() / "geosym.log";
    ASSERT_TRUE(Logger::Initialize(log.wstring().c_str()));
    Logger::EnableDebug = true;
    CGSRules::s_bFirstRulesPathCall = true;  // as in a fresh process
  }
  std::vector<std::wstring> LoadedTableNames(const CGSRules& store) {
    std::vector<std::wstring> names;
    for (int i = 1; i < CGSRules::kTables; ++i)
      if (store.GetDatabase(i).IsLoaded()) names.push_back(store.GetDatabase(i).GetName());
    return names;
  }

  TempDir dir;
  std::filesystem::path log;
};

TEST_F(RulesStore, LoadsTablesRuleSetsAndProducts) {
  WriteRulesFolder(dir.path() / "rules");
  UseFolder(dir.path() / "rules");
  CGSRules store;
  store.Initialize();
  EXPECT_EQ((std::vector<std::wstring>{L"linesym.txt", L"attexp.txt", L"textchar.txt", L"areasym.txt"}),
            LoadedTableNames(store));
  ASSERT_TRUE(store.GetRuleSet(0)->IsLoaded());
  EXPECT_STREQ(L"linesym.txt", store.GetRuleSet(0)->GetName());
  EXPECT_STREQ(L"Line symbology", store.GetRuleSet(0)->GetDescription());
  EXPECT_STREQ(L"areasym.txt", store.GetRuleSet(1)->GetName());
  EXPECT_FALSE(store.GetRuleSet(2)->IsLoaded());
  EXPECT_EQ(store.GetRuleSet(0), store.GetRuleSet(L"LINESYM.TXT"));
  EXPECT_EQ(nullptr, store.GetRuleSet(L"attexp.txt"));

  CComVariant names, descriptions;
  store.GetRuleSetNames(&names, &descriptions);
  ASSERT_EQ(VT_ARRAY | VT_BSTR, names.vt);
  LONG upper = -1;
  SafeArrayGetUBound(names.parray, 1, &upper);
  EXPECT_EQ(1, upper);
  LONG i = 1;
  CComBSTR second;
  SafeArrayGetElement(descriptions.parray, &i, &second);
  EXPECT_STREQ(L"Area symbology", second);

  CComPtr<IPropertySet> products;
  ASSERT_EQ(S_OK, store.GetSymbologyProducts(CComBSTR(L"linesym.txt"), &products));
  LONG count = 0;
  products->get_Count(&count);
  EXPECT_EQ(2, count);
  CComVariant harbour;
  ASSERT_EQ(S_OK, products->GetProperty(CComBSTR(L"DNC Harbour"), &harbour));
  EXPECT_EQ(VT_I4, harbour.vt);
  EXPECT_EQ(5, harbour.lVal);
  CComPtr<IPropertySet> none;
  ASSERT_EQ(S_OK, store.GetSymbologyProducts(CComBSTR(L"LINESYM.TXT"), &none));  // products compare exactly
  none->get_Count(&count);
  EXPECT_EQ(0, count);

  CComPtr<IPropertySet> rules;
  ASSERT_EQ(S_OK, store.GetSymbologyRules(&rules));
  rules->get_Count(&count);
  EXPECT_EQ(2, count);
  EXPECT_EQ(E_POINTER, store.GetSymbologyRules(nullptr));

  CGSRulesCursor* cursor = nullptr;
  ASSERT_EQ(S_OK, store.Query(cursor, L"CODE.TXT", L"attribute", L"pid"));
  std::unique_ptr<CGSRulesCursor> owned(cursor);
  EXPECT_STREQ(L"linesym.txt", owned->GetValue(L"file"));
  EXPECT_EQ(E_FAIL, store.Query(cursor, L"nosuch.txt", nullptr, nullptr));
  EXPECT_EQ(nullptr, cursor);
}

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
  const auto previous = std::filesystem::current_path();
  std::filesystem::create_directories(dir.path() / "rel" / "rules");
  std::filesystem::current_path(dir.path() / "rel");
  SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", L"rules");
  CGSRules store;
  CComBSTR path;
  const HRESULT hr = store.GetRulesFilePath(&path);
  std::filesystem::current_path(previous);
  EXPECT_EQ(S_OK, hr);
  EXPECT_STREQ(L"rules", path);
  EXPECT_EQ(E_POINTER, store.GetRulesFilePath(nullptr));
}

TEST_F(RulesStore, DefaultFolderBesideTheLibraryAndTheFirstCallDiagnostics) {
  // A copy of the library in a folder of its own, with "Rules" beside it.
  const auto libFolder = dir.path() / "lib";
  std::filesystem::create_directories(libFolder / "Rules");
  std::filesystem::copy_file(ox::test::BinDir() + "/OXGeoSymRenderer.so", libFolder / "OXGeoSymRenderer.so");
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
  EXPECT_EQ(L"GeoSymRulesPath not found in registry\nrules path:  '" + (libFolder / "Rules").wstring() + L"'\n",
            LogText());
  SetGeoSymModuleInstance(nullptr);
  FreeLibrary(library);
}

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
  EXPECT_EQ(L"GeoSymRulesPath from registry does not exist:  '" + (dir.path() / "missing").wstring() +
                L"'\ndefault GeoSym rules path does not exist either:  '" + (libFolder / "Rules").wstring() +
                L"'\nrules path:  ''\n",
            LogText());
  EXPECT_EQ(E_FAIL, store.ReadDatabases());
  SetGeoSymModuleInstance(nullptr);
  FreeLibrary(library);
}

TEST_F(RulesStore, SingletonIsGuarded) {
  CGSRules* first = CGSRules::Instance();
  EXPECT_EQ(first, CGSRules::Instance());
  CGSRules::Release();
  EXPECT_EQ(nullptr, CGSRules::m_CGSRules);
}

}  // namespace
