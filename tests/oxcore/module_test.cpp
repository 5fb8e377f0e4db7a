// The core library's entry points, class factories, registration and class extension.
#include "helpers.h"

#include "oxtest.h"

using namespace oxcore_test;

namespace {

// GetProcAddress returns an untyped pointer, so these signatures must match the library's exports:
// the compiler cannot check the cast.
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*PlainEntryFn)();

// Looks up an export by name and casts it by way of void*. A name that is not exported gives null,
// so the tests assert the pointer before they call it.
template <class Fn>
Fn EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::wstring CorePath() { return Widen(ox::test::BinDir() + "/OXCore.so"); }

// Holds the library loaded for the length of one test. When loading fails, the pointers stay null.
// Tests declare it first, so it is destroyed last and FreeLibrary runs after the later locals have
// released their COM pointers.
struct Entries {
  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  PlainEntryFn canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;
  Entries() {
    RegisterCore();
    module = LoadLibraryW(CorePath().c_str());
    EXPECT_NE(module, nullptr);
    if (!module) return;
    getClassObject = EntryPoint<GetClassObjectFn>(module, "DllGetClassObject");
    canUnloadNow = EntryPoint<PlainEntryFn>(module, "DllCanUnloadNow");
    registerServer = EntryPoint<PlainEntryFn>(module, "DllRegisterServer");
    unregisterServer = EntryPoint<PlainEntryFn>(module, "DllUnregisterServer");
  }
  ~Entries() {
    if (module) FreeLibrary(module);
  }
  // Calls getClassObject without a null test, so the library must have loaded.
  CComPtr<IClassFactory> Factory(REFCLSID clsid) {
    CComPtr<IClassFactory> f;
    EXPECT_EQ(S_OK, getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)));
    return f;
  }
};

// A controlling object that counts its references.
struct Outer : public IUnknown {
  // Starts at one for the test's own reference. Release never deletes, since the object lives on
  // the test's stack.
  LONG refs = 1;
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!InlineIsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ULONG(++refs); }
  STDMETHOD_(ULONG, Release)() override { return ULONG(--refs); }
};

}  // namespace

TEST(OXCoreModule, ClassObjectsAreCachedAndUnknownClassesRefused) {
  Entries e;
  ASSERT_TRUE(e.getClassObject);
  EXPECT_EQ(E_POINTER, e.getClassObject(CLSID_DataManager, IID_IClassFactory, nullptr));
  // Starts as a non-null value, so the check below proves that the refusing call cleared it.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, &pv));
  EXPECT_EQ(pv, nullptr);
  // Both references are held at once, so equal pointers mean one shared object and not an address
  // used again after a release.
  CComPtr<IClassFactory> first = e.Factory(CLSID_DataManager), second = e.Factory(CLSID_DataManager);
  EXPECT_EQ(first.p, second.p) << "the factory is created once and cached";
  EXPECT_NE(e.Factory(CLSID_OXClassExtension).p, nullptr);
}

TEST(OXCoreModule, OnlyTheDataManagerAggregates) {
  Entries e;
  ASSERT_TRUE(e.getClassObject);
  Outer outer;
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_NOAGGREGATION, e.Factory(CLSID_OXClassExtension)->CreateInstance(&outer, IID_IUnknown, &pv));
  EXPECT_EQ(pv, nullptr);

  // The inner object's own IUnknown, whose count is separate from the outer's. COM lets an
  // aggregate be created only through IID_IUnknown.
  IUnknown* inner = nullptr;
  ASSERT_EQ(S_OK, e.Factory(CLSID_DataManager)->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
  CComPtr<IDataManager> manager;
  ASSERT_EQ(S_OK, inner->QueryInterface(IID_IDataManager, reinterpret_cast<void**>(&manager)));
  EXPECT_EQ(2, outer.refs) << "the aggregated interface counts on the controlling object";
  // Starts true, so a false afterwards must have been written by the call.
  VARIANT_BOOL valid = VARIANT_TRUE;
  EXPECT_EQ(S_OK, manager->IsCatalogValid(veskOXCatalogRPF, nullptr, &valid));
  EXPECT_EQ(VARIANT_FALSE, valid);
  // This reference counts on the outer object, taking refs from 2 back to 1. It goes before the
  // inner release, which ends the object the pointer leads to.
  manager.Release();
  inner->Release();
  EXPECT_EQ(1, outer.refs);
}

TEST(OXCoreModule, CanUnloadOnlyWhileNoObjectLives) {
  Entries e;
  ASSERT_TRUE(e.canUnloadNow);
  CComPtr<IDataManager> manager;
  {
    // The factory is released at the end of this block, so only the manager is left to hold the
    // library.
    CComPtr<IClassFactory> factory = e.Factory(CLSID_DataManager);
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDataManager, reinterpret_cast<void**>(&manager)));
  }
  EXPECT_EQ(S_FALSE, e.canUnloadNow()) << "a DataManager is alive";
  manager.Release();
  EXPECT_EQ(S_OK, e.canUnloadNow());
}

TEST(OXCoreModule, RegistersBothClassesUnderTheirProgIds) {
  Entries e;
  ASSERT_TRUE(e.registerServer);
  struct Case {
    const wchar_t* progId;
    const CLSID* clsid;
  };
  const Case cases[] = {{L"OXCore.DataManager.1", &CLSID_DataManager},
                        {L"OXCore.DataManager", &CLSID_DataManager},
                        {L"OXCore.OXClassExtension.1", &CLSID_OXClassExtension},
                        {L"OXCore.OXClassExtension", &CLSID_OXClassExtension}};
  // True only when the ProgID resolves and gives the expected class; a failed lookup counts as not
  // registered.
  auto registered = [&](const Case& c) {
    CLSID clsid = GUID_NULL;
    return SUCCEEDED(CLSIDFromProgID(c.progId, &clsid)) && InlineIsEqualGUID(clsid, *c.clsid);
  };
  ASSERT_EQ(S_OK, e.registerServer());
  for (const Case& c : cases) EXPECT_TRUE(registered(c)) << Narrow(c.progId);
  // The reverse lookup gives the versioned ProgID, in a string the caller must free with
  // CoTaskMemFree.
  LPOLESTR progId = nullptr;
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_DataManager, &progId));
  EXPECT_STREQ(L"OXCore.DataManager.1", progId);
  CoTaskMemFree(progId);

  EXPECT_EQ(S_OK, e.unregisterServer());
  for (const Case& c : cases) EXPECT_FALSE(registered(c)) << Narrow(c.progId);
  EXPECT_EQ(S_OK, e.unregisterServer()) << "unregistering always succeeds";
  // Registers again, so the test leaves the classes registered as it found them.
  ASSERT_EQ(S_OK, e.registerServer());
}

TEST(OXCoreModule, ClassExtensionKeepsNothingAndAcceptsNulls) {
  RegisterCore();
  CComPtr<IClassExtension> ext;
  ASSERT_EQ(S_OK, ext.CoCreateInstance(CLSID_OXClassExtension));
  EXPECT_EQ(S_OK, ext->Init(nullptr, nullptr));
  EXPECT_EQ(S_OK, ext->Shutdown());
  CComQIPtr<IOXClassExtension> marker(ext);
  EXPECT_TRUE(marker) << "the extension answers its marker interface";
}

// Loading the library must not change how the host parses numbers.
TEST(OXCoreModule, LoadingLeavesTheHostsLocaleAlone) {
  ProgramRun run = oxcore_test::Run("oxgeometry_probe", {"locale", Narrow(CorePath())}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(0, run.status) << run.err;
}

// Users of another language get the texts of the localized resource module
// beside the library; English users never load it.
TEST(OXCoreModule, TheLocalizedResourceModuleServesOtherLanguages) {
  // The second value is the exit status expected of the probe: here 1 means the module was loaded,
  // not that the run failed.
  const std::pair<WORD, int> cases[] = {{LANG_GERMAN, 1}, {LANG_FRENCH, 1}, {LANG_ENGLISH, 0}};
  for (const auto& [language, loaded] : cases) {
    // The language goes to the probe as a decimal LANGID: German, 0x07 with the default
    // sublanguage 1 shifted left by 10, is 0x0407, passed as 1031.
    ProgramRun run = oxcore_test::Run(
        "oxgeometry_probe", {"resources", std::to_string(MAKELANGID(language, SUBLANG_DEFAULT)), Narrow(CorePath())});
    EXPECT_EQ(loaded, run.status) << language << ": " << run.err;
  }
}
