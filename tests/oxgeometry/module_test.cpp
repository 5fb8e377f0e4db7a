// The geometry library's entry points, class factories and registration.
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace oxgeom_test;

namespace {

// Loads OXGeometry.so and drives its four exported entry points directly, checking class objects,
// aggregation, unload counting, registration and the effect of loading on the locale. The tests,
// apart from the locale one, start with RegisterGeometryLibrary and then LoadEntries, whose
// function pointers they call. Object and lock counts live in the loaded library and registration
// lives in the registry, so tests in one process share both and have to give back what they take.
// The order of c_objectMap matters as well: the registration-order test expects classes to appear
// in that sequence.
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*PlainEntryFn)();

// The function pointers point into the loaded module and are usable only while it stays loaded.
// They remain null when loading fails, so a test has to check before calling through them.
struct Entries {
  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  PlainEntryFn canUnloadNow = nullptr;
  PlainEntryFn registerServer = nullptr;
  PlainEntryFn unregisterServer = nullptr;
};

// A name the module does not export yields null, which the cast preserves for LoadEntries to
// check. The step through void* lets one template convert to either function type.
template <class Fn>
Fn EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// A failure is therefore recorded but the caller still runs on with whatever was filled in.
Entries LoadEntries() {
  Entries e;
  e.module = LoadLibraryW(LibraryPath("OXGeometry.so").c_str());
  EXPECT_NE(e.module, nullptr) << OxGetLoaderMessage();
  if (!e.module) return e;
  e.getClassObject = EntryPoint<GetClassObjectFn>(e.module, "DllGetClassObject");
  e.canUnloadNow = EntryPoint<PlainEntryFn>(e.module, "DllCanUnloadNow");
  e.registerServer = EntryPoint<PlainEntryFn>(e.module, "DllRegisterServer");
  e.unregisterServer = EntryPoint<PlainEntryFn>(e.module, "DllUnregisterServer");
  EXPECT_TRUE(e.getClassObject && e.canUnloadNow && e.registerServer && e.unregisterServer);
  return e;
}

// A minimal controlling object for aggregation: counts its references.
struct Outer : public IUnknown {
  // Starts at one for the test's own hold on this stack object. Release only counts down and
  // deletes nothing, so the test can read refs after every other holder has gone.
  LONG refs = 1;
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ULONG(++refs); }
  STDMETHOD_(ULONG, Release)() override { return ULONG(--refs); }
};

// Tests compare the length of their own tables with this array, so a class added here without a
// matching row there fails at once.
const CLSID* const c_objectMap[] = {&CLSID_MeasurementTool,   &CLSID_GeoEllipse,        &CLSID_GeoEllipseElement,
                                    &CLSID_GeoPolygon,        &CLSID_GeoPolygonElement, &CLSID_GeoPolyline,
                                    &CLSID_GeoPolylineElement};

}  // namespace

TEST(OXGeometryModule, ClassObjectsAreServedCachedOrRefused) {
  RegisterGeometryLibrary();
  Entries e = LoadEntries();
  ASSERT_TRUE(e.getClassObject);
  EXPECT_EQ(E_POINTER, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, nullptr));

  // A non-null start value makes the later null check meaningful: it passes only if the failing
  // call cleared the output itself.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, e.getClassObject(CLSID_DataManager, IID_IClassFactory, &pv));
  EXPECT_EQ(pv, nullptr);

  CComPtr<IClassFactory> first, second;
  ASSERT_EQ(S_OK, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, reinterpret_cast<void**>(&first)));
  ASSERT_EQ(S_OK, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, reinterpret_cast<void**>(&second)));
  // Both pointers are still held here, so equal addresses mean one shared object and not memory
  // freed and used again.
  EXPECT_EQ(first.p, second.p) << "the class factory is created once and cached";

  // Every class of the map serves its factory.
  struct Served {
    const CLSID* clsid;
    const char* name;
    HRESULT hr;
  };
  const Served served[] = {
      {&CLSID_MeasurementTool, "MeasurementTool", S_OK},       {&CLSID_GeoEllipse, "GeoEllipse", S_OK},
      {&CLSID_GeoEllipseElement, "GeoEllipseElement", S_OK},   {&CLSID_GeoPolygon, "GeoPolygon", S_OK},
      {&CLSID_GeoPolygonElement, "GeoPolygonElement", S_OK},   {&CLSID_GeoPolyline, "GeoPolyline", S_OK},
      {&CLSID_GeoPolylineElement, "GeoPolylineElement", S_OK},
  };
  ASSERT_EQ(std::size(c_objectMap), std::size(served));
  for (const Served& c : served) {
    SCOPED_TRACE(c.name);
    void* factory = reinterpret_cast<void*>(1);
    // The factory comes back through a raw pointer, so each success carries a reference that the
    // loop has to release. One left over would keep the library from reporting that it can unload.
    const HRESULT hr = e.getClassObject(*c.clsid, IID_IClassFactory, &factory);
    EXPECT_EQ(c.hr, hr) << std::hex << hr;
    if (hr == S_OK)
      static_cast<IClassFactory*>(factory)->Release();
    else
      EXPECT_EQ(factory, nullptr);
  }
}

TEST(OXGeometryModule, FactoryAggregatesOnlyThroughIUnknown) {
  RegisterGeometryLibrary();
  Entries e = LoadEntries();
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  Outer outer;
  void* pv = reinterpret_cast<void*>(1);
  // An aggregating caller must ask for IUnknown, because it needs the inner object's own IUnknown
  // to control its lifetime. Any other interface would count on the outer object instead.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IMeasurementTool, &pv));
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IMeasurementTool, nullptr));

  IUnknown* inner = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
  IMeasurementTool* tool = nullptr;
  // Asking through the inner IUnknown finds the interface, but its reference is taken on outer,
  // which goes from 1 to 2.
  ASSERT_EQ(S_OK, inner->QueryInterface(IID_IMeasurementTool, reinterpret_cast<void**>(&tool)));
  EXPECT_EQ(outer.refs, 2) << "the aggregated interface counts on the controlling object";
  EXPECT_EQ(E_NOTIMPL, tool->put_Accuracy(1.0)) << "the call reaches the inner object";
  // The interface goes first and takes outer back to 1. Releasing inner afterwards drops the
  // test's hold on the aggregated object itself, and that leaves outer's count as it is.
  tool->Release();
  inner->Release();
  EXPECT_EQ(outer.refs, 1);
}

TEST(OXGeometryModule, CanUnloadOnlyWithoutObjectsFactoriesOrLocks) {
  RegisterGeometryLibrary();
  Entries e = LoadEntries();
  // Holds only if nothing from an earlier test is still alive in this process; the library's own
  // cached factory must not count as a client's.
  EXPECT_EQ(S_OK, e.canUnloadNow());

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(S_FALSE, e.canUnloadNow()) << "a client holds the factory";
  CComPtr<IMeasurementTool> tool;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IMeasurementTool, reinterpret_cast<void**>(&tool)));
  ASSERT_EQ(S_OK, factory->LockServer(TRUE));
  // Release also nulls the smart pointer, so it can receive a fresh factory further down.
  factory.Release();
  EXPECT_EQ(S_FALSE, e.canUnloadNow()) << "an object and a lock are alive";
  tool.Release();
  EXPECT_EQ(S_FALSE, e.canUnloadNow()) << "the lock is alive";

  // The lock belongs to the library and not to the pointer that took it, so a factory fetched
  // later can undo it. Without this unlock the count would stay raised for the rest of the
  // process.
  ASSERT_EQ(S_OK, e.getClassObject(CLSID_MeasurementTool, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  ASSERT_EQ(S_OK, factory->LockServer(FALSE));
  factory.Release();
  EXPECT_EQ(S_OK, e.canUnloadNow());
}

TEST(OXGeometryModule, RegistersTheToolUnderItsProgIdAndRemovesItAgain) {
  RegisterGeometryLibrary();
  Entries e = LoadEntries();
  wchar_t path[4096] = {};
  ASSERT_GT(GetModuleFileNameW(e.module, path, 4096), 0u);

  // Looks up the ProgID without a version and also compares the class, so an entry naming some
  // other class does not pass as registered.
  auto registered = [] {
    CLSID clsid = GUID_NULL;
    return SUCCEEDED(CLSIDFromProgID(L"OXGeometry.MeasurementTool", &clsid)) && clsid == CLSID_MeasurementTool;
  };
  ASSERT_EQ(S_OK, e.registerServer());
  EXPECT_TRUE(registered());
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, CLSIDFromProgID(L"OXGeometry.MeasurementTool.1", &clsid));
  EXPECT_TRUE(clsid == CLSID_MeasurementTool);
  // The string is allocated for the caller, hence CoTaskMemFree. The lookup by class gives the
  // versioned ProgID, although both forms resolve to the class.
  LPOLESTR progId = nullptr;
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_MeasurementTool, &progId));
  EXPECT_STREQ(progId, L"OXGeometry.MeasurementTool.1");
  CoTaskMemFree(progId);

  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{888EA756-76BF-4ABF-9551-DFDB2E0D3966}\\InprocServer32", 0,
                          KEY_READ, &key));
  wchar_t server[4096] = {};
  // The size goes in as bytes, not characters. The null value name in the query reads the key's
  // default value, which holds the server's path.
  DWORD size = sizeof server;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(server), &size));
  RegCloseKey(key);
  EXPECT_STREQ(server, path) << "the Module replacement names the library's own file";

  // Created by class identifier and by ProgID, as a host does.
  CComPtr<IMeasurementTool> byClsid, byProgId;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MeasurementTool, nullptr, CLSCTX_INPROC_SERVER, IID_IMeasurementTool,
                                   reinterpret_cast<void**>(&byClsid)));
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"OXGeometry.MeasurementTool", &clsid));
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMeasurementTool,
                                   reinterpret_cast<void**>(&byProgId)));

  EXPECT_EQ(S_OK, e.unregisterServer());
  EXPECT_FALSE(registered());
  // The second call finds the classes already removed and must still succeed. Registering again
  // afterwards leaves the registry populated when the test ends.
  EXPECT_EQ(S_OK, e.unregisterServer()) << "unregistering never fails";
  EXPECT_EQ(S_OK, e.registerServer());
  EXPECT_TRUE(registered());
}

// Registration walks the object map in order and stops at the first class
// whose registration fails. A registry that may grow only up to the size it
// has after the first k classes (as registered one by one here) takes those k
// and no other, whatever k is.
TEST(OXGeometryModule, RegistrationVisitsTheClassesInObjectMapOrder) {
  OX_REQUIRE_PROGRAM("prlimit");
  RegisterGeometryLibrary();
  Entries e = LoadEntries();
  ASSERT_TRUE(e.module);
  // Pairs each registration script's resource number with a ProgID to search for. Rows follow the
  // object map and not the numbers: 214 comes before 213.
  struct Class {
    UINT script;
    const wchar_t* progId;
  } const order[] = {{101, L"OXGeometry.MeasurementTool.1"},   {102, L"OXGeometry.GeoEllipse.1"},
                     {103, L"OXGeometry.GeoEllipseElement.1"}, {107, L"OXGeometry.GeoPolygon.1"},
                     {111, L"OXGeometry.GeoPolygonElement.1"}, {214, L"OXGeometry.GeoPolyline.1"},
                     {213, L"OXGeometry.GeoPolylineElement.1"}};
  ASSERT_EQ(std::size(c_objectMap), std::size(order));
  const std::filesystem::path registry = OxRegistryPath();
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("oxgeometry_order_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Clears the classes first, so that base.reg and sizes[0] describe a registry without them.
  // After the loop, sizes[k] is the file size with the first k classes present.
  ASSERT_EQ(S_OK, e.unregisterServer());
  std::filesystem::copy_file(registry, dir / "base.reg", std::filesystem::copy_options::overwrite_existing);
  std::vector<uintmax_t> sizes = {std::filesystem::file_size(registry)};
  for (const Class& c : order) {
    ASSERT_EQ(S_OK, OxRegistrarUpdateFromResource(e.module, c.script, TRUE, nullptr)) << OxRegistrarLastError();
    sizes.push_back(std::filesystem::file_size(registry));
    // Strict growth is needed because the limits below are placed between neighbouring sizes.
    ASSERT_GT(sizes.back(), sizes[sizes.size() - 2]);
  }
  ASSERT_EQ(S_OK, e.registerServer());

  const std::string bin = ox::test::BinDir();
  for (size_t k = 0; k < std::size(order); ++k) {
    SCOPED_TRACE(k);
    // Each round gets its own copy of the base registry, passed to oxreg through OXRT_REGISTRY, so
    // a cut-off run cannot affect the next round or the real registry.
    const std::filesystem::path file = dir / ("order_" + std::to_string(k) + ".reg");
    std::filesystem::copy_file(dir / "base.reg", file, std::filesystem::copy_options::overwrite_existing);
    // The midpoint admits k classes but not one more. With sizes of 1000 and 1400 bytes the limit
    // is 1200: the first fits, the second does not. The last round, k = 6, uses sizes[7], the size
    // with all seven.
    const std::string limit = std::to_string((sizes[k] + sizes[k + 1]) / 2);
    // The shell ignores the signal a write past the limit raises, so the
    // write fails with an error instead.
    const ox::test::ProgramResult run =
        ox::test::RunProgram({"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + limit + " \"$0\" \"$1\"",
                              bin + "/oxreg", bin + "/OXGeometry.so"},
                             {}, {{"OXRT_REGISTRY", file.string()}});
    // Even the last round leaves no room for the seventh class, so every run has to report
    // failure.
    EXPECT_NE(0, run.status) << run.out << run.err;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < std::size(order); ++i) {
      const std::wstring wide = order[i].progId;
      // The ProgIDs are plain ASCII, so copying them character by character into a narrow string
      // loses nothing.
      const bool present = text.find(std::string(wide.begin(), wide.end())) != std::string::npos;
      // With k = 2 the first two ProgIDs must be present and the other five absent. This catches
      // both a different order and a walk that carries on after the failure.
      EXPECT_EQ(i < k, present) << std::string(wide.begin(), wide.end());
    }
  }
  std::filesystem::remove_all(dir);
}

// Loading the library must not change how the host parses numbers: with a
// user locale in the environment, the process locale stays the host's.
TEST(OXGeometryModule, LoadingLeavesTheHostsLocaleAlone) {
  const std::wstring wide = LibraryPath("OXGeometry.so");
  // The probe runs as a separate process, so LC_ALL reaches only that process and its locale is
  // untouched by this test program.
  EXPECT_EQ(0,
            RunProgram("oxgeometry_probe", {"locale", std::string(wide.begin(), wide.end())}, {{"LC_ALL", "C.UTF-8"}}));
}
