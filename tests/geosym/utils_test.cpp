// Settings, the GeoSym log and the texts that name classes and features.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxtest.h>

#include <zembra/geodatabase.h>
#include <zembra/geometry.h>

#include <fstream>

#include "Logger.h"
#include "OXGeoSymUtils.h"
#include "geosym_support.h"

using namespace geosym_test;

namespace {

// The order of the writes carries the test. With only the second prefix set, the read shows the
// fallback. Once the first is set too, the same read shows that the first wins.
TEST(Settings, FirstPrefixThenTheSecondAndTextOnly) {
  RemoveSetting(L"Velmaro", L"InstallDir");
  EXPECT_EQ(L"", ReadVESKRegString(L"Velmaro", L"InstallDir"));
  SetSetting(L"Velmaro", L"InstallDir", L"/opt/second", /*secondPrefix=*/true);
  EXPECT_EQ(L"/opt/second", ReadVESKRegString(L"Velmaro", L"InstallDir"));
  SetSetting(L"Velmaro", L"InstallDir", L"/opt/first");
  EXPECT_EQ(L"/opt/first", ReadVESKRegString(L"Velmaro", L"InstallDir"));

  // A number under a setting's name is no text: the other prefix still serves.
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VESK\\Velmaro", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  const DWORD number = 7;
  // RegSetValueExW replaces both the data and the type, so the text "/opt/first" is gone. The
  // "/opt/second" written earlier must still be there for the last read.
  RegSetValueExW(k, L"InstallDir", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(k);
  EXPECT_EQ(L"/opt/second", ReadVESKRegString(L"Velmaro", L"InstallDir"));
}

class LogFile : public ::testing::Test {
 protected:
  // Logger keeps its state in statics and the setting lives in the registry, so both would outlast
  // the test. Uninitializing here also comes before the member dir is destroyed.
  void TearDown() override {
    Logger::UnInitialize();
    Logger::EnableDebug = Logger::EnableTrace = false;
    RemoveSetting(L"Telvo\\Settings", L"GeoSymLogFile");
  }
  TempDir dir;
};

TEST_F(LogFile, AbsentSettingOpensNothing) {
  RemoveSetting(L"Telvo\\Settings", L"GeoSymLogFile");
  EXPECT_FALSE(SetupLogFile());
  EXPECT_FALSE(Logger::EnableDebug);
  EXPECT_FALSE(Logger::EnableTrace);
}

TEST_F(LogFile, FolderGetsTheLogFileOnceWithOneSeparator) {
  // The setting already ends in a separator, and the log must still turn up directly in the folder
  // as OXGSR.log.
  SetSetting(L"Telvo\\Settings", L"GeoSymLogFile", dir.path().wstring() + L"/");
  EXPECT_TRUE(SetupLogFile());
  EXPECT_TRUE(Logger::EnableDebug);
  EXPECT_TRUE(Logger::EnableTrace);
  // Without time stamps the file can be compared as exact text below.
  EXPECT_FALSE(Logger::EnableTimeStamp);
  Logger::Debug(L"%s", L"first line");
  // False here means that this call opened nothing, not that logging is off. Both lines in the
  // file show that the second call neither emptied nor replaced the log.
  EXPECT_FALSE(SetupLogFile());  // the open log stays
  Logger::Debug(L"%s", L"second line");
  // Uninitializing before the read keeps the comparison independent of when lines are flushed.
  // TearDown does it again, so a second call must be harmless.
  Logger::UnInitialize();
  std::ifstream in(dir.path() / "OXGSR.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("first line\nsecond line\n", all);
}

class Describe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase"})
      ASSERT_EQ(S_OK, ox::test::RegisterServer(server));
  }
  template <class Q>
  CComPtr<Q> Make(REFCLSID clsid) {
    CComPtr<Q> p;
    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // recorded and the null pointer goes back to the caller.
    EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
    return p;
  }
  // Builds a new collection on each call, so the two classes of SetUp share no field objects.
  CComPtr<IFields> PointFields() {
    auto fields = Make<IFieldsEdit>(CLSID_Fields);
    auto oid = Make<IFieldEdit>(CLSID_Field);
    oid->put_Name(CComBSTR(L"OBJECTID"));
    oid->put_Type(veskFieldTypeOID);
    fields->AddField(CComQIPtr<IField>(oid));
    auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
    def->put_GeometryType(veskGeometryPoint);
    def->putref_SpatialReference(Wgs84());
    auto shape = Make<IFieldEdit>(CLSID_Field);
    shape->put_Name(CComBSTR(L"SHAPE"));
    shape->put_Type(veskFieldTypeGeometry);
    shape->putref_GeometryDef(def);
    fields->AddField(CComQIPtr<IField>(shape));
    // The new pointer takes its own reference, which keeps the collection alive when the local one
    // is released.
    return CComPtr<IFields>(fields.p);
  }
  CComPtr<ISpatialReference> Wgs84() {
    auto f = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
    CComPtr<IGeographicCoordinateSystem> gcs;
    f->CreateGeographicCoordinateSystem(4326, &gcs);
    return CComQIPtr<ISpatialReference>(gcs);
  }
  // Makes one class inside a feature dataset and one at the geodatabase's root, the two cases the
  // descriptions tell apart.
  void SetUp() override {
    auto factory = Make<IWorkspaceFactory>(CLSID_FileGDBWorkspaceFactory);
    CComPtr<IWorkspaceName> name;
    ASSERT_EQ(S_OK, factory->Create(CComBSTR(dir.path().wstring().c_str()), CComBSTR(L"d.gdb"), nullptr, 0, &name));
    CComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, CComQIPtr<IName>(name)->Open(&opened));
    CComQIPtr<IFeatureWorkspace> ws(opened);
    CComPtr<IFeatureDataset> fds;
    ASSERT_EQ(S_OK, ws->CreateFeatureDataset(CComBSTR(L"lib_cov"), Wgs84(), &fds));
    ASSERT_EQ(S_OK, fds->CreateFeatureClass(CComBSTR(L"roads"), PointFields(), nullptr, nullptr, veskFTSimple,
                                            CComBSTR(L"SHAPE"), CComBSTR(L""), &inside));
    ASSERT_EQ(S_OK, ws->CreateFeatureClass(CComBSTR(L"towns"), PointFields(), nullptr, nullptr, veskFTSimple,
                                           CComBSTR(L"SHAPE"), CComBSTR(L""), &outside));
  }
  // Members are destroyed in reverse order, so the classes declared below are released before the
  // folder holding their geodatabase goes.
  TempDir dir;
  CComPtr<IFeatureClass> inside, outside;
};

TEST_F(Describe, ClassesAndFeatures) {
  EXPECT_EQ(L"lib_cov:roads", DescribeFeatureClass(inside));
  EXPECT_EQ(L"towns", DescribeFeatureClass(outside));
  // The null results differ: a class gives "<null>", a feature or a coverage name gives an empty
  // text.
  EXPECT_EQ(L"<null>", DescribeFeatureClass(nullptr));
  EXPECT_EQ(L"", GetCoverageName(inside));  // no ':' in the dataset's name
  EXPECT_EQ(L"", GetCoverageName(outside));
  EXPECT_EQ(L"", GetCoverageName(nullptr));

  CComPtr<IFeature> feature;
  ASSERT_EQ(S_OK, outside->CreateFeature(&feature));
  ASSERT_EQ(S_OK, feature->Store());
  LONG oid = 0;
  // The id is read back after Store, so the test assumes no first number.
  feature->get_OID(&oid);
  EXPECT_EQ(L"towns:" + std::to_wstring(oid), DescribeFeature(feature));
  EXPECT_EQ(L"", DescribeFeature(nullptr));
}

}  // namespace
