// The layer library's entry points, registration and strings.
#include "oxlayer_test.h"

#include "oxtest.h"

using namespace oxlayer_test;

namespace {

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*PlainEntryFn)();

// Fn must match the export's real signature, as the casts check nothing. The step through void*
// turns the generic function pointer into Fn without a direct cast between function types. A name
// that is not exported gives null, which SetUp catches.
template <class Fn>
Fn EntryPoint(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(LayerLibrary(), name)));
}

// Runs parallel to c_landedProgIds: the registration test pairs the entries by index, so a new
// class goes into both arrays at the same place.
const CLSID* const c_landedClasses[] = {&CLSID_OXVectorLayer, &CLSID_OXDtedLayer, &CLSID_OXReferencedRpfLayer,
                                        &CLSID_OXRasterLayer, &CLSID_OXManagedVpfLayer};
const wchar_t* const c_landedProgIds[] = {L"OXLayer.OXVectorLayer.1", L"OXLayer.OXDtedLayer.1",
                                          L"OXLayer.OXReferencedRpfLayer.1", L"OXLayer.OXRasterLayer.1",
                                          L"OXLayer.OXManagedVpfLayer.1"};

class OXLayerModule : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAll();
    // Checked before the lookups, which need a loaded module.
    ASSERT_NE(nullptr, LayerLibrary());
    getClassObject = EntryPoint<GetClassObjectFn>("DllGetClassObject");
    canUnloadNow = EntryPoint<PlainEntryFn>("DllCanUnloadNow");
    registerServer = EntryPoint<PlainEntryFn>("DllRegisterServer");
    unregisterServer = EntryPoint<PlainEntryFn>("DllUnregisterServer");
    ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
  }
  GetClassObjectFn getClassObject = nullptr;
  PlainEntryFn canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;
};

}  // namespace

// Another library's class has no class object here.
TEST_F(OXLayerModule, UnknownClassesHaveNoClassObject) {
  // A null result pointer is refused even for a class the library does have.
  EXPECT_EQ(E_POINTER, getClassObject(CLSID_OXRasterLayer, IID_IClassFactory, nullptr));
  // Starts as a non-null value, so the null check below proves that the failing call cleared it.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_DataManager, IID_IClassFactory, &pv));
  EXPECT_EQ(nullptr, pv);
  // S_OK says that no object or lock keeps the library loaded; the failed requests above must
  // leave none behind.
  EXPECT_EQ(S_OK, canUnloadNow());
}

TEST_F(OXLayerModule, RegistrationRegistersEveryLayerClass) {
  auto registered = [](const wchar_t* progId) {
    CLSID clsid = GUID_NULL;
    return SUCCEEDED(CLSIDFromProgID(progId, &clsid));
  };
  ASSERT_EQ(S_OK, registerServer());
  for (size_t i = 0; i < std::size(c_landedProgIds); ++i) {
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, CLSIDFromProgID(c_landedProgIds[i], &clsid)) << Narrow(c_landedProgIds[i]);
    EXPECT_TRUE(IsEqualGUID(*c_landedClasses[i], clsid));
    CComPtr<IClassFactory> factory;
    // Uses the CLSID just read back from the registration, so the ProgID, the CLSID and the class
    // object are checked as one chain. The factory is released at the end of each pass.
    EXPECT_EQ(S_OK, getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  }
  EXPECT_EQ(S_OK, unregisterServer());
  EXPECT_EQ(S_OK, unregisterServer()) << "unregistering always succeeds";
  for (const wchar_t* progId : c_landedProgIds) EXPECT_FALSE(registered(progId)) << Narrow(progId);
  // Registers again, because the calls above removed classes that other tests create.
  ASSERT_EQ(S_OK, registerServer());
}

TEST_F(OXLayerModule, RegistersThroughOxreg) {
  // Registers from a separate process, and only its exit status decides; its output is shown on
  // failure.
  const std::string bin = ox::test::BinDir();
  ox::test::ProgramResult run = ox::test::RunProgram({bin + "/oxreg", bin + "/OXLayer.so"});
  EXPECT_EQ(0, run.status) << run.out << run.err;
}

// Loading the library must not change how the host parses numbers.
TEST_F(OXLayerModule, LoadingLeavesTheHostsLocaleAlone) {
  const std::string bin = ox::test::BinDir();
  // The probe runs in a process of its own with LC_ALL set to C.UTF-8, so this test program's
  // locale plays no part.
  ox::test::ProgramResult run = ox::test::RunProgram({bin + "/oxgeometry_probe", "locale", bin + "/OXLayer.so"}, {},
                                                     {{"LC_ALL", std::string("C.UTF-8")}});
  EXPECT_EQ(0, run.status) << run.err;
}

// The query tail is SQL appended to a column name: a translation would break
// it, so the resource module holds the library's own text.
TEST_F(OXLayerModule, QueryTailIsTheSameSqlInEveryResourceModule) {
  HMODULE localized = LoadLibraryW(Widen(ox::test::BinDir() + "/resOXLayer.dll").c_str());
  ASSERT_NE(nullptr, localized);
  const std::wstring own = LayerString(LayerLibrary(), 5);
  // The leading space separates the operator from the column name put in front: NAME becomes NAME
  // = 'No Datasets please'.
  EXPECT_EQ(L" = 'No Datasets please'", own);
  EXPECT_EQ(own, LayerString(localized, 5));
  // LayerString returns "(missing)" when a string cannot be loaded, so this shows that the module
  // really holds strings of its own.
  EXPECT_NE(L"(missing)", LayerString(localized, 4));
  FreeLibrary(localized);
}
