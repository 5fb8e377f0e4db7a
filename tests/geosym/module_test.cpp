// The renderer library's module: pending classes, factories, unloading.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxtest.h>

#include <Halvorn.h>

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadFn = HRESULT (*)();

// Calls the library's exported entry points through raw pointers, so their results are checked
// without COM activation in between.
class GeoSymModule : public ::testing::Test {
 protected:
  void SetUp() override {
    library = LoadLibraryW(L"OXGeoSymRenderer.so");
    // A fatal failure here makes gtest skip the test body.
    ASSERT_NE(nullptr, library);
    getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(library, "DllGetClassObject"));
    canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(library, "DllCanUnloadNow"));
    ASSERT_NE(nullptr, getClassObject);
    ASSERT_NE(nullptr, canUnload);
  }
  void TearDown() override { FreeLibrary(library); }
  HMODULE library = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadFn canUnload = nullptr;
};

TEST_F(GeoSymModule, ClassObjects) {
  // Starts non-null, so the null check below proves that the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_MeasurementTool, IID_IClassFactory, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_POINTER, getClassObject(CLSID_GeoSymRenderer, IID_IClassFactory, nullptr));
  for (const CLSID* clsid : {&CLSID_GeoSymRenderer, &CLSID_GSGeoSymEnvironment, &CLSID_GSRenderingProfile}) {
    out = nullptr;
    EXPECT_EQ(S_OK, getClassObject(*clsid, IID_IClassFactory, &out));
    ASSERT_NE(nullptr, out);
    // Each factory reference is given back before canUnload is asked, since a live one could keep
    // the module in use.
    static_cast<IClassFactory*>(out)->Release();
  }
  EXPECT_EQ(S_OK, canUnload());
}

TEST_F(GeoSymModule, RegistersAndLeavesTheLocaleAlone) {
  // A null locale only queries. The result is copied because a later setlocale call may overwrite
  // the returned string.
  const std::string before = setlocale(LC_ALL, nullptr);
  ASSERT_EQ(S_OK, ox::test::RegisterServer("OXGeoSymRenderer"));
  EXPECT_EQ(before, setlocale(LC_ALL, nullptr));
}

}  // namespace
