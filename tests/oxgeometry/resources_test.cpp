// Which module serves a library's resources: the language and the two
// right-to-left switches decide. Each case runs in its own process, since
// the decision is made once per process: the library is loaded by a probe
// program, the helpers themselves in a forked child.
#include "oxtest.h"
#include "test_helpers.h"

#include <LoadLocalizedRes.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace oxgeom_test;

namespace {

struct Setting {
  const char* name;
  WORD language;
  const char* rtl;    // null: unset
  const char* rtlui;  // null: unset
  bool loads;
};

const Setting c_matrix[] = {
    {"English, switches unset", LANG_ENGLISH, nullptr, nullptr, false},
    {"English asking for a right-to-left UI", LANG_ENGLISH, "1", "1", false},
    {"German", LANG_GERMAN, nullptr, nullptr, true},
    {"German with both switches off", LANG_GERMAN, "false", "false", true},
    {"French", LANG_FRENCH, nullptr, nullptr, true},
    {"Arabic, switches unset", LANG_ARABIC, nullptr, nullptr, false},
    {"Arabic, VESK_RTLUI=1", LANG_ARABIC, nullptr, "1", true},
    {"Arabic, VESK_RTLUI=0 counts as on", LANG_ARABIC, nullptr, "0", true},
    {"Arabic, VESK_RTLUI=FaLsE", LANG_ARABIC, nullptr, "FaLsE", false},
    {"Arabic, VESK_RTLUI empty counts as off", LANG_ARABIC, nullptr, "", false},
    {"Arabic, VESK_RTL=false overrides the UI switch", LANG_ARABIC, "false", "1", false},
    {"Arabic, VESK_RTL empty counts as on", LANG_ARABIC, "", "yes", true},
    {"Hebrew, switches unset", LANG_HEBREW, nullptr, nullptr, false},
    {"Hebrew, VESK_RTLUI=1", LANG_HEBREW, nullptr, "1", true},
    {"Hebrew, VESK_RTLUI=FALSE", LANG_HEBREW, "TRUE", "FALSE", false},
};

}  // namespace

TEST(LocalizedResources, LanguageAndSwitchesDecideWhetherTheModuleLoads) {
  const std::wstring wide = LibraryPath("OXGeometry.so");
  const std::string library(wide.begin(), wide.end());
  for (const Setting& s : c_matrix) {
    const std::string langid = std::to_string(MAKELANGID(s.language, SUBLANG_DEFAULT));
    const int status =
        RunProgram("oxgeometry_probe", {"resources", langid, library}, {{"VESK_RTL", s.rtl}, {"VESK_RTLUI", s.rtlui}});
    EXPECT_EQ(status, s.loads ? 1 : 0) << s.name;
  }
}

// Registry scripts are read from the library itself even when a resource
// module serves its texts.
TEST(LocalizedResources, RegistrationReadsTheLibrarysOwnScripts) {
  const std::wstring wide = LibraryPath("OXGeometry.so");
  const std::string library(wide.begin(), wide.end());
  // The probe writes into this test's own registry file.
  EXPECT_EQ(0, RunProgram("oxgeometry_probe",
                          {"register", std::to_string(MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT)), library}));
  EXPECT_EQ(1, RunProgram("oxgeometry_probe",
                          {"resources", std::to_string(MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT)), library}))
      << "the resource module is in use for this language";
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, CLSIDFromProgID(L"OXGeometry.MeasurementTool", &clsid));
  EXPECT_TRUE(clsid == CLSID_MeasurementTool);
}

// End to end with a test library and its resource module: which module's
// string serves, and the library's own when its module cannot be found.
TEST(LocalizedResources, ChosenModuleServesTheStrings) {
  const std::wstring wide = LibraryPath("oxgeometry_restest");
  const std::string folder(wide.begin(), wide.end());
  const std::string library = folder + "/OXGeoResTest.so";
  struct Case {
    const char* name;
    WORD language;
    const char* rtlui;
    const char* searchPath;  // null: the resource module is not on the path
    int served;              // 0 own, 1 localized
  };
  const Case cases[] = {
      {"German finds its module", LANG_GERMAN, nullptr, folder.c_str(), 1},
      {"German without the module on the path", LANG_GERMAN, nullptr, nullptr, 0},
      {"English never looks", LANG_ENGLISH, "1", folder.c_str(), 0},
      {"Arabic without a right-to-left UI", LANG_ARABIC, nullptr, folder.c_str(), 0},
      {"Arabic with a right-to-left UI", LANG_ARABIC, "1", folder.c_str(), 1},
  };
  for (const Case& c : cases) {
    const int status =
        RunProgram("oxgeometry_probe", {"strings", std::to_string(MAKELANGID(c.language, SUBLANG_DEFAULT)), library},
                   {{"OXRT_LIBRARY_PATH", c.searchPath}, {"VESK_RTL", nullptr}, {"VESK_RTLUI", c.rtlui}});
    EXPECT_EQ(status, c.served) << c.name;
  }
}

TEST(LocalizedResources, ModuleNameIsResPlusTheLibrarysBaseName) {
  const int status = ox::test::InChild([] {
    HMODULE library = LoadLibraryW(LibraryPath("OXGeometry.so").c_str());
    if (!library) return 10;
    wchar_t name[c_localizedResPathChars];
    const DWORD length = GetLocalizedResFileName(library, name);
    wchar_t path[c_localizedResPathChars];
    if (length != GetModuleFileNameW(library, path, c_localizedResPathChars)) return 2;
    return std::wstring(name) == L"resOXGeometry.dll" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(LocalizedResources, MissingModuleLeavesTheLibrarysOwnResources) {
  const int status = ox::test::InChild([] {
    OxSetUserDefaultLangID(MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT));
    // The test program has no resource module beside it.
    return LoadLocalizedResATL(GetModuleHandleW(nullptr)) == nullptr ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(LocalizedResources, SwitchesAreReadWholeAndOnce) {
  const int status = ox::test::InChild([] {
    OxSetUserDefaultLangID(MAKELANGID(LANG_ARABIC, SUBLANG_DEFAULT));
    // Longer than the first read buffer: still read whole, so it is on.
    setenv("VESK_RTLUI", std::string(5000, 'x').c_str(), 1);
    if (!GetRTLEnvVarBool(L"VESK_RTLUI", false)) return 1;
    setenv("VESK_RTLUI", ("false" + std::string(5000, ' ')).c_str(), 1);
    if (!GetRTLEnvVarBool(L"VESK_RTLUI", false)) return 2;
    setenv("VESK_RTLUI", "1", 1);
    if (!IsVESKRightToLeftUI()) return 3;
    setenv("VESK_RTLUI", "false", 1);
    if (!IsVESKRightToLeftUI()) return 4;  // decided once per process
    return 0;
  });
  EXPECT_EQ(status, 0);
}
