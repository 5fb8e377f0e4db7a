// Registry scripts: register and remove with the keywords' meanings,
// replacements, errors that change nothing; the test server's own scripts and
// component categories.
#include <atlbase.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxtest.h"
#include "scratch.h"
#include "testserver.h"

using ox::test::GetString;
using ox::test::KeyExists;
using ox::test::ScratchRegistry;

namespace {

// Runs registry scripts in both directions, register and remove, and checks the effect on a
// ScratchRegistry as single values or as the whole file text. Seed first adds entries that belong
// to others, so comparing the text before and after shows whether a script touched more than its
// own keys. A replacement map may supply the %NAME% texts. The later tests load the test server
// and call its own registration entries, then query its classes through the category manager. A
// scratch registry has to exist before any of these writes, since it decides where they go.
HRESULT RunScript(const wchar_t* script, bool reg, const _ATL_REGMAP_ENTRY* map = nullptr) {
  return OxRegistrarRunScript(script, reg ? TRUE : FALSE, map);
}

// Puts foreign entries under CLSID and Software, the two keys the scripts share with others. An
// ASSERT that fails here leaves this function but not the calling test.
void Seed() {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}", 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, nullptr, L"Someone else's class"));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, nullptr, L"shared default"));
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, L"Kept", L"yes"));
  RegCloseKey(key);
}

// Covers nested keys, a quoted key name with a blank, values of text, number and binary type, and
// the escapes '' for a quote and %% for a percent sign. CLSID, Software and Shared carry NoRemove
// because others use them too; without it, removing the script would delete the seeded entries.
// Obsolete does not exist, so Delete must accept a missing key.
const wchar_t kScript[] =
    L"HKCR\n"
    L"{\n"
    L"  Test.Thing.1 = s 'A ''quoted'' thing'\n"
    L"  {\n"
    L"    CLSID = s '{12345678-1234-1234-1234-123456789ABC}'\n"
    L"  }\n"
    L"  NoRemove CLSID\n"
    L"  {\n"
    L"    ForceRemove {12345678-1234-1234-1234-123456789ABC} = s 'Thing'\n"
    L"    {\n"
    L"      InprocServer32 = s '%MODULE%'\n"
    L"      {\n"
    L"        val ThreadingModel = s 'Both'\n"
    L"      }\n"
    L"      val Number = d '%NUMBER%'\n"
    L"      val Hex = d '0x1F'\n"
    L"      val Bytes = b '00FF10'\n"
    L"      val Percent = s '100%%'\n"
    L"      'Implemented Categories'\n"
    L"      {\n"
    L"        {29B0AE95-A128-498C-8735-8515512941C4}\n"
    L"      }\n"
    L"    }\n"
    L"  }\n"
    L"}\n"
    L"HKCU\n"
    L"{\n"
    L"  NoRemove Software\n"
    L"  {\n"
    L"    NoRemove Shared\n"
    L"    {\n"
    L"      val Added = s 'by the script'\n"
    L"      Ours\n"
    L"    }\n"
    L"    Delete Obsolete\n"
    L"  }\n"
    L"}\n";

// The names differ in case from %MODULE% and %NUMBER% in the script and must match all the same.
// The quote in the path is doubled because the text is put inside a quoted string and read under
// its rules, so it is stored as it's. The null pair ends the list.
const _ATL_REGMAP_ENTRY kMap[] = {{L"Module", L"/opt/it''s/thing.so"}, {L"number", L"42"}, {nullptr, nullptr}};

TEST(Registrar, RegisterThenRemoveLeavesTheRegistryAsItWas) {
  ScratchRegistry scratch;
  Seed();
  HKEY key;
  // Taken after seeding, as the state that removal must restore exactly.
  std::string before = scratch.Text();

  ASSERT_EQ(S_OK, RunScript(kScript, true, kMap)) << OxRegistrarLastError();
  const std::wstring cls = L"CLSID\\{12345678-1234-1234-1234-123456789ABC}";
  EXPECT_EQ(L"A 'quoted' thing", GetString(HKEY_CLASSES_ROOT, L"Test.Thing.1"));
  EXPECT_EQ(L"{12345678-1234-1234-1234-123456789ABC}", GetString(HKEY_CLASSES_ROOT, L"Test.Thing.1\\CLSID"));
  EXPECT_EQ(L"/opt/it's/thing.so", GetString(HKEY_CLASSES_ROOT, cls + L"\\InprocServer32"));
  EXPECT_EQ(L"Both", GetString(HKEY_CLASSES_ROOT, cls + L"\\InprocServer32", L"ThreadingModel"));
  EXPECT_EQ(L"100%", GetString(HKEY_CLASSES_ROOT, cls, L"Percent"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, cls + L"\\Implemented Categories\\{29B0AE95-A128-498C-8735-8515512941C4}"));
  EXPECT_EQ(L"by the script", GetString(HKEY_CURRENT_USER, L"Software\\Shared", L"Added"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Shared\\Ours"));

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, cls.c_str(), 0, KEY_READ, &key));
  struct Expected {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Numbers are stored with the lowest byte first: 42 becomes 42, 0, 0, 0 and 0x1F becomes 31, 0,
  // 0, 0. The hex text 00FF10 becomes the bytes 0, 255 and 16.
  const Expected values[] = {
      {L"Number", REG_DWORD, {42, 0, 0, 0}}, {L"Hex", REG_DWORD, {31, 0, 0, 0}}, {L"Bytes", REG_BINARY, {0, 255, 16}}};
  for (const auto& v : values) {
    BYTE data[16];
    // The size goes in as the buffer's capacity and comes back as the length of the data, so it is
    // set anew for each value.
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, v.name, nullptr, &type, data, &size));
    EXPECT_EQ(v.type, type);
    EXPECT_EQ(v.data, std::vector<BYTE>(data, data + size));
  }
  RegCloseKey(key);

  ASSERT_EQ(S_OK, RunScript(kScript, false, kMap)) << OxRegistrarLastError();
  // Comparing the whole text also catches leftovers the test does not name, such as an emptied
  // parent key.
  EXPECT_EQ(before, scratch.Text());
}

TEST(Registrar, KeywordsDecideWhatRegisterAndRemoveTouch) {
  ScratchRegistry scratch;
  Seed();
  HKEY key;
  // Foreign children under keys the script names.
  for (const wchar_t* sub : {L"Software\\Plain\\Foreign", L"Software\\Forced\\Foreign", L"Software\\Kept\\Foreign",
                             L"Software\\Gone\\Foreign"}) {
    // Creating the deep path also creates the parents, so Plain, Forced, Kept and Gone exist
    // before the script runs, each with a child the script does not mention.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
  }
  // One key for each treatment: no keyword, ForceRemove, NoRemove and Delete, plus an empty block.
  // Software itself is NoRemove, so removal goes down into it without deleting it.
  const wchar_t* script =
      L"HKCU { NoRemove Software {\n"
      L"  Plain = s 'p' { Mine }\n"
      L"  ForceRemove Forced { Mine }\n"
      L"  NoRemove Kept = s 'kept default' { Mine val Named = s 'n' }\n"
      L"  Delete Gone { Ignored }\n"
      L"  Empty {}\n"
      L"} }\n";
  ASSERT_EQ(S_OK, RunScript(script, true)) << OxRegistrarLastError();
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Plain\\Foreign"));    // created or opened, not cleared
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Forced\\Foreign"));  // cleared first
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Forced\\Mine"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Gone"));  // deleted, nothing created
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Gone\\Ignored"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Empty"));

  // The same script now runs backwards. A key without NoRemove goes with its whole tree, foreign
  // children included, while a NoRemove key loses just the children and named values the script
  // lists.
  ASSERT_EQ(S_OK, RunScript(script, false)) << OxRegistrarLastError();
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Plain"));  // deleted with everything below
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Forced"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Kept\\Foreign"));  // NoRemove keeps what it does not name
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Kept\\Mine"));
  EXPECT_EQ(L"<missing>", GetString(HKEY_CURRENT_USER, L"Software\\Kept", L"Named"));
  // The default value belongs to the kept key itself, so it stays although the script wrote it.
  EXPECT_EQ(L"kept default", GetString(HKEY_CURRENT_USER, L"Software\\Kept"));
  EXPECT_EQ(L"shared default", GetString(HKEY_CURRENT_USER, L"Software\\Shared"));

  // Removing what is not there is not an error.
  EXPECT_EQ(S_OK, RunScript(script, false)) << OxRegistrarLastError();
}

// The message is a fragment. Where it starts with a line number, the position is checked too.
struct BadScript {
  const char* what;
  const wchar_t* script;
  const char* message;
};

std::wstring NestedKeys(int depth) {
  std::wstring script = L"HKCU {";
  for (int i = 0; i < depth; ++i) script += L" k {";
  for (int i = 0; i < depth; ++i) script += L" }";
  return script + L" }";
}

TEST(Registrar, BadScriptsChangeNothing) {
  // The strings must outlive the table, which keeps bare pointers to their text. A depth of 513 is
  // one past the limit, and 30000 must end in the same message instead of using up the stack.
  static const std::wstring tooDeep = NestedKeys(513), farTooDeep = NestedKeys(30000);
  const BadScript cases[] = {
      {"keys 513 levels deep", tooDeep.c_str(), "line 1: keys nested deeper than 512 levels"},
      {"keys 30000 levels deep", farTooDeep.c_str(), "line 1: keys nested deeper than 512 levels"},
      {"missing brace", L"HKCR\n{\n  Key = s 'x'\n", "line 4: missing '}'"},
      {"unknown root", L"HKXX { Key }", "line 1: unknown root key"},
      {"unknown value type", L"HKCR {\n Key = q 'x' }", "line 2: unknown value type"},
      {"unknown replacement", L"HKCR {\n\n Key = s '%NOPE%' }", "line 3: no replacement for %NOPE%"},
      {"unclosed replacement", L"HKCR { Key = s '50%' }", "without a closing"},
      {"bad number", L"HKCR { Key { val N = d '12x' } }", "bad number"},
      {"odd hex digits", L"HKCR { Key { val B = b 'ABC' } }", "pairs"},
      {"unterminated text", L"HKCR { Key = s 'open }", "unterminated"},
      // Fails only while running, after Created has been made: it must vanish again.
      {"value on a root", L"HKCR { Created }\nHKCU { val Bad = s 'x' }", "a root key holds no values"},
  };
  for (const auto& c : cases) {
    ScratchRegistry scratch;
    Seed();
    std::string before = scratch.Text();
    // A script that cannot be read must be refused in both directions.
    for (bool reg : {true, false}) {
      HRESULT hr = RunScript(c.script, reg);
      // This script is well formed and fails just while registering, so the checks below apply to
      // it in that direction alone.
      if (!reg && std::string(c.what) == "value on a root") continue;  // removing it is harmless
      EXPECT_TRUE(FAILED(hr)) << c.what;
      EXPECT_NE(std::string::npos, std::string(OxRegistrarLastError()).find(c.message))
          << c.what << ": " << OxRegistrarLastError();
      EXPECT_EQ(before, scratch.Text()) << c.what;
    }
  }
  EXPECT_EQ(E_INVALIDARG, OxRegistrarRunScript(nullptr, TRUE, nullptr));
}

TEST(Registrar, RegisterFailsOnADamagedRegistry) {
  ScratchRegistry scratch;
  scratch.Write("OXRT-REGISTRY 1\nbroken\n");
  // The fault in the registry file comes back as the script's result, and the registrar's message
  // passes on the file and line.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), RunScript(L"HKCR { Key }", true));
  EXPECT_NE(std::string::npos, std::string(OxRegistrarLastError()).find(scratch.Path() + ":2:"));
}

// Holds the test server loaded for the length of a test. The tests create their own
// ScratchRegistry after SetUp, so the entries they call write there.
class ServerRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("oxrt_testserver"));
    // The handle is looked up, not loaded, so it is valid just as long as the registration in
    // SetUp keeps the server in memory.
    module_ = GetModuleHandleW(L"oxrt_testserver.so");
    ASSERT_NE(nullptr, module_);
  }
  // Fails the test if a reference to the server is left over, which would otherwise disturb later
  // tests that need it unloaded.
  void TearDown() override { EXPECT_TRUE(ox::test::UnloadTestServer(1)) << "the test server is still held"; }
  // Calls an exported function that takes no arguments and returns an HRESULT. A missing export
  // gives E_FAIL, so the caller's check for S_OK fails instead of a null pointer being called.
  HRESULT Call(const char* entry) {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, entry));
    return fn ? fn() : E_FAIL;
  }
  HMODULE module_ = nullptr;
};

TEST_F(ServerRegistration, ScriptsWriteTheModulePathAndReplacements) {
  ScratchRegistry scratch;
  ASSERT_EQ(S_OK, Call("DllRegisterServer")) << OxRegistrarLastError();
  wchar_t path[1024];
  ASSERT_GT(GetModuleFileNameW(module_, path, 1024), 0u);
  const std::wstring widget = L"CLSID\\{ACEC99FD-D207-427D-946F-CED05FEA5C4B}";
  // The stored path must be exactly what the runtime reports for the loaded module.
  EXPECT_EQ(path, GetString(HKEY_CLASSES_ROOT, widget + L"\\InprocServer32"));
  EXPECT_EQ(L"Apartment", GetString(HKEY_CLASSES_ROOT, widget + L"\\InprocServer32", L"ThreadingModel"));
  EXPECT_EQ(L"OxrtTest.Widget.1", GetString(HKEY_CLASSES_ROOT, widget + L"\\ProgID"));
  EXPECT_EQ(L"100%", GetString(HKEY_CLASSES_ROOT, widget, L"AppID"));
  EXPECT_EQ(L"OxrtTest.Widget.1", GetString(HKEY_CLASSES_ROOT, L"OxrtTest.Widget\\CurVer"));
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{9743684F-C1E6-4CA4-805A-004A4570AAE8}", 0, KEY_READ, &key));
  // Starts at 99, so the 0 expected below must really have been read.
  DWORD olemisc = 99, size = sizeof olemisc, type = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"OleMisc", nullptr, &type, reinterpret_cast<BYTE*>(&olemisc), &size));
  EXPECT_EQ(DWORD(REG_DWORD), type);
  EXPECT_EQ(0u, olemisc);
  RegCloseKey(key);
}

TEST_F(ServerRegistration, UnregisterRemovesEveryKeyOfTheServer) {
  ScratchRegistry scratch;
  Seed();
  std::string before = scratch.Text();
  ASSERT_EQ(S_OK, Call("DllRegisterServer"));
  // Without this check, a registration that wrote nothing would let the comparison after removal
  // pass.
  ASSERT_NE(before, scratch.Text());
  ASSERT_EQ(S_OK, Call("DllUnregisterServer"));
  EXPECT_EQ(before, scratch.Text());
  void* p = nullptr;
  // With its keys gone the class is unknown, even though the server is still loaded in this
  // process.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
}

TEST_F(ServerRegistration, CategoriesFindTheServersClasses) {
  ScratchRegistry scratch;
  ASSERT_EQ(S_OK, Call("DllRegisterServer"));
  CComPtr<ICatInformation> info;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                   reinterpret_cast<void**>(&info)));
  CATID cats[] = {CATID_OxrtTestTools};
  CComPtr<IEnumGUID> classes;
  // The count of -1 with a null list puts no condition on the categories a class requires.
  ASSERT_EQ(S_OK, info->EnumClassesOfCategories(1, cats, ULONG(-1), nullptr, &classes));
  GUID found[4];
  ULONG n = 0;
  // Four are asked for and one exists, so the enumerator delivers that one and answers S_FALSE.
  EXPECT_EQ(S_FALSE, classes->Next(4, found, &n));
  ASSERT_EQ(1u, n);
  EXPECT_EQ(CLSID_TestWidget, found[0]);
  EXPECT_EQ(S_OK, info->IsClassOfCategories(CLSID_TestWidget, 1, cats, ULONG(-1), nullptr));
  EXPECT_EQ(S_FALSE, info->IsClassOfCategories(CLSID_TestSource, 1, cats, ULONG(-1), nullptr));

  // Asks the same object for its writing interface, so changes made through it must show up in the
  // queries.
  CComQIPtr<ICatRegister> reg(info);
  ASSERT_TRUE(reg);
  CATEGORYINFO ci{};
  ci.catid = CATID_OxrtTestTools;
  // Stored under one language and asked for in another below.
  ci.lcid = 0x409;
  wcscpy(ci.szDescription, L"Oxrt test tools");
  ASSERT_EQ(S_OK, reg->RegisterCategories(1, &ci));
  LPWSTR desc = nullptr;
  ASSERT_EQ(S_OK, info->GetCategoryDesc(CATID_OxrtTestTools, 0x407, &desc));  // falls back to the one stored
  EXPECT_STREQ(L"Oxrt test tools", desc);
  CoTaskMemFree(desc);
  // A class identifier that was never registered as a category, so there is no description to fall
  // back to.
  EXPECT_EQ(CAT_E_CATIDNOEXIST, info->GetCategoryDesc(CLSID_TestSource, 0x409, &desc));

  CComPtr<IEnumGUID> implemented;
  ASSERT_EQ(S_OK, info->EnumImplCategoriesOfClass(CLSID_TestWidget, &implemented));
  GUID cat;
  // The count may be null because a single element is requested. The second call then finds the
  // end.
  EXPECT_EQ(S_OK, implemented->Next(1, &cat, nullptr));
  EXPECT_EQ(CATID_OxrtTestTools, cat);
  EXPECT_EQ(S_FALSE, implemented->Next(1, &cat, nullptr));

  ASSERT_EQ(S_OK, reg->UnRegisterClassImplCategories(CLSID_TestWidget, 1, cats));
  // Taking away the last category must also remove the key that held it, not leave it empty.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{ACEC99FD-D207-427D-946F-CED05FEA5C4B}\\Implemented Categories"));
  EXPECT_EQ(S_FALSE, info->IsClassOfCategories(CLSID_TestWidget, 1, cats, ULONG(-1), nullptr));
}

}  // namespace
